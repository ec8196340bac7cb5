#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuarnAI/AudioEngine/SoundPlayer.h"
#include "QuarnAI/Engines/ChatMessage.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnAI/Speech/LiveTranscript.h"
#include "QuarnSupport/Channel.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Flows/LiveCallConfig.h"
#include "VelCore/Flows/LiveCallText.h"
#include "VelCore/Run/RunContext.h"
#include "VelCore/Voice/MicRecognizer.h"
#include "VelCore/Voice/RecognizerFactory.h"
#include "VelCore/Voice/SpeakerVoice.h"
#include "VelCore/Voice/VoiceRenderer.h"

namespace vel {

// What a live call speaks and hears with; the machine's own by default (tests give instant voices,
// scripted recognizers and devices without sound).
struct LiveCallOptions {
    // Speaks `text` piece by piece at 44.1 kHz.
    using Speak = std::function<void(const std::string& text, const SpeakerVoice& voice,
                                     const VoiceRenderer::Piece& piece, const quarn::CancelToken& token)>;
    // Renders lines one after another at `rate` (the scripted caller).
    using RenderLines = std::function<std::vector<float>(const std::vector<VoiceRenderer::Line>& lines,
                                                         double rate, const quarn::CancelToken& token)>;
    Speak speak{};
    RenderLines renderLines{};
    // The audio engine of the AI's voice and of each microphone turn; a new default engine when empty.
    std::function<std::shared_ptr<quarn::AudioEngine>()> engine{};
    // The recognizer of each turn; ChannelRecognizers::make when empty.
    RecognizerFactory recognizers{};
};

// One real-time phone call: the AI picks up with a greeting, then takes turns with a caller heard through
// the microphone (at fast pace, the guide's example lines spoken into files) and answers each turn aloud,
// sentence by sentence once the model's reply has ended whole (reasoning up to a bare "</think>" can come at
// any point, and a cut or empty reply says nothing), until someone hangs up, the AI closes the call, the AI
// repeats itself or 12 caller turns have been answered. The transcript holds a reply as it was spoken.
//
// Its blocking operations (greet, converse) run in the run's step tasks; the fields are observables of
// `queue`, whose clock times the turns. Recognizer, level and model callbacks reach the call as jobs on
// that queue holding it weakly. Shared: make it with make().
class LiveCall : public std::enable_shared_from_this<LiveCall> {
  public:
    enum class Phase { idle, aiSpeaking, listening, thinking, ended };

    static constexpr int maxCallerTurns = 12;
    static constexpr double turnPollSeconds = 0.08;
    static constexpr double quietSeconds = 0.4;
    static constexpr double afterTurnSeconds = 0.1;
    static constexpr double voiceRate = 44'100;
    static constexpr double replyTemperature = 0.4;
    static constexpr int replyTokens = 220;

    using AnswerHandler = std::function<void(const quarn::EngineLabel&, const quarn::Usage&)>;

    static std::shared_ptr<LiveCall> make(LiveCallConfig config, LiveGuide guide, std::string org,
                                          RunContext context,
                                          quarn::MainQueue& queue = quarn::MainQueue::shared(),
                                          LiveCallOptions options = {});
    LiveCall(const LiveCall&) = delete;
    LiveCall& operator=(const LiveCall&) = delete;

    const LiveCallConfig& config() const { return config_; }
    const LiveGuide& guide() const { return guide_; }

    // Channel 0 is the AI, channel 1 the caller; times in seconds since the call was picked up.
    const quarn::Observable<quarn::LiveTranscript>& transcript() const { return transcript_; }
    const quarn::Observable<Phase>& phase() const { return phase_; }
    // The microphone's level during a caller turn; 0 otherwise.
    const quarn::Observable<float>& level() const { return level_; }
    const quarn::Observable<int>& guideStep() const { return guideStep_; }
    const quarn::Observable<bool>& guideDone() const { return guideDone_; }
    const quarn::Observable<bool>& stoppedLooping() const { return stoppedLooping_; }
    const quarn::Observable<int>& callerTurns() const { return callerTurns_; }
    // Per AI reply: seconds from the end of the caller's turn to the reply's first audio.
    const quarn::Observable<std::vector<double>>& replyDelays() const { return replyDelays_; }
    const quarn::Observable<bool>& aiEnded() const { return aiEnded_; }
    const quarn::Observable<bool>& turnEndRequested() const { return turnEndRequested_; }
    const quarn::Observable<bool>& endRequested() const { return endRequested_; }
    const quarn::Observable<bool>& cancelled() const { return cancelled_; }
    const quarn::Observable<std::shared_ptr<MicRecognizer>>& mic() const { return mic_; }
    std::vector<quarn::ChatMessage> history() const;

    // Told once per AI reply which engine answered and with what usage.
    void setOnAnswer(AnswerHandler handler);

    // Picks up and speaks the greeting; the seconds until its first audio.
    double greet();
    // Runs the conversation until it ends; returns normally on a hang-up, the AI's end, a loop or the turn
    // limit, and throws a failed turn or reply, or the cancellation.
    void converse();
    void requestTurnEnd(bool requested);
    // Ends the call from the caller's side: the voice stops, a reply under way is cancelled.
    void hangUp();
    // Ends the call at once: the voice and the microphone stop and a reply under way is cancelled, so that
    // nothing is synthesised or played after it. Any thread.
    void stop();
    std::string labeledText(const std::map<int, std::string>& names) const;

    // The AI's instructions for a reply.
    std::string systemPrompt() const;
    // The voice the AI speaks with.
    static SpeakerVoice aiVoice();
    // The voice of a scripted caller line.
    static SpeakerVoice callerVoice(std::optional<quarn::VoiceKind> kind);
    // The private folder of this process's scripted caller lines (made once, 0700, under XDG_RUNTIME_DIR or
    // TMPDIR) and a line's file in it: the guide id reduced to [A-Za-z0-9._-].
    static std::filesystem::path scriptedLineFile(const std::string& guideID, int step);

  private:
    LiveCall(LiveCallConfig config, LiveGuide guide, std::string org, RunContext context,
             quarn::MainQueue& queue, LiveCallOptions options);

    double secondsSinceStart() const;
    void applyToTranscript(const quarn::TranscriptUpdate& update);
    void postToTranscript(quarn::TranscriptUpdate update, bool onlyWhileListening);
    void setPhase(Phase phase);
    std::string listenTurn();
    std::string speakGuideStep();
    void advanceGuide(const std::string& said);
    // The reply as spoken, and whether the AI closed the call with it.
    std::pair<std::string, bool> reply(double turnEnd);
    void speakReply(quarn::Channel<std::string>& sentences, double turnEnd);
    double speakLine(const std::string& text, double after);
    // Sleeps on the queue's clock; throws the cancellation unless told to ignore it.
    void sleep(double seconds, bool ignoreCancellation) const;
    void cancelReply();
    std::shared_ptr<quarn::AudioEngine> newEngine() const;

    const LiveCallConfig config_;
    const LiveGuide guide_;
    const std::string org_;
    const RunContext context_;
    quarn::MainQueue& queue_;
    const LiveCallOptions options_;
    quarn::SoundPlayer player_;

    quarn::Observable<quarn::LiveTranscript> transcript_;
    quarn::Observable<Phase> phase_;
    quarn::Observable<float> level_;
    quarn::Observable<int> guideStep_;
    quarn::Observable<bool> guideDone_;
    quarn::Observable<bool> stoppedLooping_;
    quarn::Observable<int> callerTurns_;
    quarn::Observable<std::vector<double>> replyDelays_;
    quarn::Observable<bool> aiEnded_;
    quarn::Observable<bool> turnEndRequested_;
    quarn::Observable<bool> endRequested_;
    quarn::Observable<bool> cancelled_;
    quarn::Observable<std::shared_ptr<MicRecognizer>> mic_;

    mutable std::mutex lock_;
    std::vector<quarn::ChatMessage> history_;
    double started_ = 0;
    AnswerHandler onAnswer_;
    std::optional<quarn::Task<std::pair<std::string, bool>>> replyTask_;
};

} // namespace vel
