#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/AudioEngine/SoundPlayer.h"
#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Translate/TranslationBackend.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Flows/LiveConfig.h"
#include "VelCore/Catalog/Flows/VoiceConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Flows/LiveCallFlow.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Voice/Listening.h"
#include "VelCore/Voice/SpeakerVoice.h"

namespace vel {

// What the spoken-question and caption runs speak and hear with; the machine's own by default (tests give
// scripted recognizers, instant voices, devices without sound and their own translator).
struct VoiceFlowOptions {
    ListeningOptions listening{};
    // Speaks a text piece by piece at 44.1 kHz; VoiceRenderer::stream when empty.
    LiveCallOptions::Speak speak{};
    // Renders lines one after another at a rate; VoiceRenderer::renderLines when empty.
    LiveCallOptions::RenderLines renderLines{};
    // The answer player's audio engine; a new default engine when empty.
    std::function<std::shared_ptr<quarn::AudioEngine>()> playerEngine{};
    // The on-device translator; the system's when empty.
    std::shared_ptr<const quarn::TranslationBackend> translator{};
    // Tests: called on the main queue with a partial answer that passed its turn's check, before it is shown.
    std::function<void(const std::string&)> partialChecked{};
};

// Speaks `sentences` (what the scenario calls them: "질문", "문장") one after another in a woman's voice with
// 0.6 s after each, and writes them as "dravik-<name>.m4a" (AAC, 22.05 kHz, 64 kbit/s) in the process's
// private scratch folder, replacing an older file. Returns the file. Throws "준비된 <what>의 목소리를 만들 수
// 없다 — <why>" where no neural voice runs here, the voice's, the folder's and the writer's errors.
std::filesystem::path renderSampleSpeech(const std::vector<std::string>& sentences, const std::string& what,
                                         const std::string& name,
                                         const LiveCallOptions::RenderLines& renderLines = {},
                                         const quarn::CancelToken& token = quarn::CancelToken::current());

// A question asked aloud and answered aloud: step 0 hears the question (at fast pace the first example,
// spoken into a file and recognised), step 1 has the fast model answer it in a few spoken sentences, step 2
// speaks the answer (heard while it is still being made at live pace), saves it as "답.m4a" and the
// exchange as "대화.txt". Both stage times count from the moment the question was recognised.
//
// Steps block in the run's tasks; the fields are observables any thread may read. Waits poll on the run
// queue's clock; the stage times are wall-clock seconds.
class VoiceRun : public DemoRun {
  public:
    using Clock = std::chrono::system_clock;

    static constexpr double micPollSeconds = 0.08;
    static constexpr double answerRate = 44'100;
    static constexpr double sampleRate = 22'050;
    static constexpr int64_t bitRate = 64'000;
    static constexpr double answerTemperature = 0.3;
    static constexpr const char* defaultQuestion = "영업시간이 어떻게 되나요?";
    static constexpr const char* nothingHeard = "들린 말이 없어요 — 다시 눌러 말해 보세요";
    static constexpr const char* answerAudio = "답.m4a";
    static constexpr const char* conversationText = "대화.txt";
    static constexpr const char* firstLetterKey = "첫 글자까지";
    static constexpr const char* firstSoundKey = "첫 소리까지";
    // What the answer's system text says after the persona.
    static constexpr const char* spokenRule = " 말로 들려줄 답이니 2~3문장, 목록이나 기호 없이 쓴다.";
    // The answer to a spoken question: "08:00~22:00" alone answers "몇 시까지 해요?".
    static constexpr quarn::AnswerText::Asked spokenAnswer = quarn::AnswerText::Asked::answer;

    VoiceRun(const Scenario& scenario, const VoiceConfig& config, const RunContext& context);
    VoiceRun(std::shared_ptr<RunState> state, VoiceConfig config, RunContext context,
             VoiceFlowOptions options);

    const VoiceConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }
    const std::shared_ptr<Listening>& listening() const { return listening_; }
    quarn::SoundPlayer& player() const { return *player_; }

    // Observed fields; every write announces only a change.
    const quarn::Observable<std::string>& heard() const { return heard_; }
    const quarn::Observable<std::string>& answer() const { return answer_; }
    // Stage name to seconds since the question was recognised.
    const quarn::Observable<std::map<std::string, double>>& timings() const { return timings_; }
    // Set to end the spoken question.
    const quarn::Observable<bool>& micFinished() const { return micFinished_; }
    const quarn::Observable<Clock::time_point>& spokeAt() const { return spokeAt_; }
    const quarn::Observable<std::optional<double>>& firstLetter() const { return firstLetter_; }

    void setMicFinished(bool finished) { micFinished_.setIfChanged(finished); }

    // The answer's system text.
    std::string systemText() const;
    // The question fast pace speaks.
    std::string sampleQuestion() const;

    void perform(int step) override;
    Verdict verify() const override;
    void stop() override;

    // Speaks the present answer with `voice` (played as it arrives at live pace), sets "첫 소리까지", logs
    // the synthesis and returns the samples at 44.1 kHz. Throws the voice's error with nothing set.
    std::vector<float> speak(const SpeakerVoice& voice);

  private:
    std::shared_ptr<VoiceRun> self();
    void hear();
    void write();
    void speakAndSave();
    double secondsSinceSpoke(Clock::time_point moment) const;

    const VoiceConfig config_;
    const RunContext context_;
    const VoiceFlowOptions options_;
    const std::shared_ptr<Listening> listening_;
    const std::shared_ptr<quarn::SoundPlayer> player_;

    quarn::Observable<std::string> heard_;
    quarn::Observable<std::string> answer_;
    quarn::Observable<std::map<std::string, double>> timings_;
    quarn::Observable<bool> micFinished_;
    quarn::Observable<Clock::time_point> spokeAt_;
    quarn::Observable<std::optional<double>> firstLetter_;
    // Partial answers of an older answer (or one already complete) are dropped; a partial's check and its
    // write, and the final answer's write, hold `answerLock_`.
    std::mutex answerLock_;
    std::atomic<uint64_t> answerTurn_{0};
    // Step 0 holds the microphone open.
    std::atomic<bool> micOpen_{false};
};

// Live captions with translation: step 0 transcribes the microphone (at fast pace the sample sentences,
// spoken into a file) while a watcher translates every finished line, one at a time; step 1 ends the
// watcher, translates what is left and saves "자막.txt".
//
// Steps and the watcher block in the run's tasks; the fields are observables any thread may read. The
// watcher holds the run weakly, so a discarded run ends it at its next look.
class LiveRun : public DemoRun {
  public:
    static constexpr double micPollSeconds = 0.08;
    static constexpr double passSeconds = 0.25;
    // The entry of a line while it is being translated.
    static constexpr const char* working = "…";
    static constexpr const char* captionsText = "자막.txt";

    LiveRun(const Scenario& scenario, const LiveConfig& config, const RunContext& context);
    LiveRun(std::shared_ptr<RunState> state, LiveConfig config, RunContext context, VoiceFlowOptions options);
    ~LiveRun() override;

    const LiveConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }
    const std::shared_ptr<Listening>& listening() const { return listening_; }

    // Observed fields; every write announces only a change.
    // Line id to its translation, "…" while it is being made.
    const quarn::Observable<std::map<std::string, std::string>>& translated() const { return translated_; }
    const quarn::Observable<bool>& micFinished() const { return micFinished_; }
    const quarn::Observable<std::shared_ptr<quarn::Task<void>>>& watcher() const { return watcher_; }
    const quarn::Observable<bool>& watching() const { return watching_; }

    void setMicFinished(bool finished) { micFinished_.setIfChanged(finished); }

    // One pass: every final line without an entry is translated in transcript order, one after another.
    // A failure or an empty answer leaves the line without an entry for the next pass. Never throws; a
    // cancellation ends the pass early.
    void translatePending();
    // "문장마다 <language> 자막".
    std::string captionsPurpose() const;
    // The captions file's text from the present transcript and translations.
    std::string captionsFileText() const;

    void perform(int step) override;
    Verdict verify() const override;
    void stop() override;

  private:
    void listen();
    void finishCaptions();
    void startWatcher();
    static void watch(const std::weak_ptr<DemoRun>& weak, const std::shared_ptr<RunState>& state);
    bool isTranslated(const std::string& id, const std::map<std::string, std::string>& entries) const;

    const LiveConfig config_;
    const RunContext context_;
    const VoiceFlowOptions options_;
    const std::shared_ptr<Listening> listening_;
    const std::shared_ptr<const quarn::TranslationBackend> translator_;

    quarn::Observable<std::map<std::string, std::string>> translated_;
    quarn::Observable<bool> micFinished_;
    quarn::Observable<std::shared_ptr<quarn::Task<void>>> watcher_;
    quarn::Observable<bool> watching_;
    // Whether any line came back from the on-device translator rather than the local model.
    std::atomic<bool> translatedOnDevice_{false};
    // Why the last caption could not be translated, for the saving step's message.
    std::mutex failureMutex_;
    std::string lastFailure_;
    // Step 0 holds the microphone open.
    std::atomic<bool> micOpen_{false};
};

} // namespace vel
