#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/AudioEngine/SoundPlayer.h"
#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Flows/CallConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Flows/LiveCallFlow.h"
#include "VelCore/Run/CallControl.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Voice/Listening.h"
#include "VelCore/Voice/SampleRecording.h"
#include "VelCore/Voice/VoiceModel.h"

namespace vel {

// One entry of the call history.
struct CallRecord {
    // "h" and the position for a configured call; the script id, or "live", for today's call.
    std::string id{};
    // Display date; "오늘" for today's call.
    std::string date{};
    std::string caller{};
    std::string summary{};
    // Only the call this run just handled.
    bool isToday = false;

    bool operator==(const CallRecord&) const = default;
    size_t hash() const;
};

// A search result: a record and its score against the question.
struct CallHit {
    CallRecord record{};
    float score = 0;

    bool operator==(const CallHit&) const = default;
};

// What a call run hears and plays with; the machine's own by default (tests give scripted recognizers and
// a device without sound).
struct CallRunOptions {
    ListeningOptions listening{};
    // The ring tone's engine; a new default engine when empty.
    std::shared_ptr<quarn::AudioEngine> ringEngine{};
    // What the live calls speak and hear with.
    LiveCallOptions live{};
    // Loads one voice model ahead of a live call; the shared voice worker's preload when empty.
    std::function<void(VoiceModel)> preload{};
};

// The voice models to load before a live call, speaking first: by the memory figure, the installed models
// and the engine settings.
std::vector<VoiceModel> warmUpModels(int64_t memoryBytes, bool prefersQwen, bool voiceIsApple,
                                     bool listenIsApple, const std::function<bool(VoiceModel)>& installed);

// The call-answering scenario: a recording rings, is answered, heard to the end while it is transcribed,
// noted by a language model, and added to a call history that can be searched by meaning.
//
// Steps block in the run's tasks; the fields are observables any thread may read, and the presenter's
// window writes `selected`, `query`, `mode` and `guideIndex` from the main thread. Waits of the steps poll
// on the run's queue clock, so a test that moves that clock moves them.
class CallRun : public DemoRun, public CallControl {
  public:
    // How long step 1 waits for the first sound, and how often it looks.
    static constexpr double soundWaitSeconds = 5;
    static constexpr double soundPollSeconds = 0.005;
    static constexpr double turnPollSeconds = 0.1;
    static constexpr double ringRate = 44'100;
    static constexpr int rings = 2;
    // Texts embedded per request of a history search, and the hits kept.
    static constexpr size_t searchBatch = 32;
    static constexpr size_t hitCount = 3;

    CallRun(const Scenario& scenario, const CallConfig& config, const RunContext& context);
    CallRun(std::shared_ptr<RunState> state, CallConfig config, RunContext context, CallRunOptions options);

    const CallConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }
    const std::shared_ptr<Listening>& listening() const { return listening_; }

    // Observed fields; every write but those of `recordings` and `hits` announces only a change.
    const quarn::Observable<std::vector<SampleRecording>>& recordings() const { return recordings_; }
    const quarn::Observable<int>& selected() const { return selected_; }
    const quarn::Observable<bool>& ringing() const { return ringing_; }
    // Seconds from answering until the recording could be heard.
    const quarn::Observable<std::optional<double>>& answeredAfter() const { return answeredAfter_; }
    const quarn::Observable<std::optional<quarn::JSONValue>>& note() const { return note_; }
    // The note's JSON text so far while the model writes it.
    const quarn::Observable<std::string>& notePartial() const { return notePartial_; }
    const quarn::Observable<std::vector<CallRecord>>& history() const { return history_; }
    const quarn::Observable<std::string>& query() const { return query_; }
    // At most three, best first.
    const quarn::Observable<std::vector<CallHit>>& hits() const { return hits_; }
    // Per channel, the character error rate of the transcript against the recording's known text.
    const quarn::Observable<std::map<int, double>>& errorRates() const { return errorRates_; }
    // The playback and transcription that step 1 starts and step 2 awaits; null when none.
    const quarn::Observable<std::shared_ptr<quarn::Task<void>>>& playback() const { return playback_; }
    const quarn::Observable<CallMode>& modeField() const { return mode_; }
    const quarn::Observable<int>& guideIndexField() const { return guideIndex_; }
    // The call of live mode, made by step 0; announces every assignment.
    const quarn::Observable<std::shared_ptr<LiveCall>>& live() const { return live_; }

    void setSelected(int index) { selected_.setIfChanged(index); }
    void setQuery(std::string text) { query_.setIfChanged(std::move(text)); }

    // CallControl.
    CallMode mode() const override { return mode_.get(); }
    void setMode(CallMode mode) override { mode_.setIfChanged(mode); }
    int guideIndex() const override { return guideIndex_.get(); }
    void setGuideIndex(int index) override { guideIndex_.setIfChanged(index); }
    quarn::Subscription onModeChange(std::function<void(CallMode)> listener) override {
        return mode_.subscribe(std::move(listener));
    }

    // Derived values.
    std::vector<LiveGuide> guides() const;
    std::optional<LiveGuide> currentGuide() const;
    // The live section's caller, else "손님".
    std::string callerName() const;
    // The first recording's channel labels whatever is selected; without recordings {0: org, 1: "고객"}.
    std::map<int, std::string> channelLabels() const;
    std::optional<SampleRecording> selectedRecording() const;

    void perform(int step) override;
    Verdict verify() const override;
    Verdict verifyLive() const;
    void stop() override;
    bool skips(int step) const override;

    // Ends the caller's turn, or hangs up, when a live call runs; nothing otherwise.
    void endTurn();
    void endLiveCall();

    // The note's user prompt.
    static std::string notePrompt(const std::string& org, const std::vector<quarn::FieldSpec>& fields,
                                  const std::string& transcript);
    quarn::OutputSchema noteSchema() const;
    // Asks the main engine for the note, keeps it, logs "통화 정리" and writes "통화-정리.md".
    void writeNote(const std::string& transcript, const std::string& heading);
    // The configured calls, today's first when a note exists.
    void buildHistory(const std::optional<SampleRecording>& recording);
    // Ranks the history against `query` with the embedding model; keeps the best three. Throws the
    // server's errors with the hits left as they were.
    void search();
    // Loads the speaking and the listening model into the voice worker; never fails.
    void prewarmVoices();
    // Logs one spoken reply of the live call.
    void recordLiveAnswer(const quarn::EngineLabel& label, const quarn::Usage& usage);

  private:
    void performLive(int step);
    std::shared_ptr<LiveCall> requireLive() const;
    std::shared_ptr<CallRun> self();
    void performRecording(int step);
    void ring(const SampleRecording& recording);
    void answer(const SampleRecording& recording);
    void hearToTheEnd(const SampleRecording& recording);
    std::string heardText(const SampleRecording& recording) const;
    // Sleeps on the queue's clock; a cancellation is thrown.
    void pause(double seconds) const;

    const CallConfig config_;
    const RunContext context_;
    const CallRunOptions options_;
    const std::shared_ptr<Listening> listening_;
    quarn::SoundPlayer player_;

    quarn::Observable<std::vector<SampleRecording>> recordings_;
    quarn::Observable<int> selected_;
    quarn::Observable<bool> ringing_;
    quarn::Observable<std::optional<double>> answeredAfter_;
    quarn::Observable<std::optional<quarn::JSONValue>> note_;
    quarn::Observable<std::string> notePartial_;
    quarn::Observable<std::vector<CallRecord>> history_;
    quarn::Observable<std::string> query_;
    quarn::Observable<std::vector<CallHit>> hits_;
    quarn::Observable<std::map<int, double>> errorRates_;
    quarn::Observable<std::shared_ptr<quarn::Task<void>>> playback_;
    quarn::Observable<CallMode> mode_;
    quarn::Observable<int> guideIndex_;
    quarn::Observable<std::shared_ptr<LiveCall>> live_;

    // Each search takes the next number; only the newest one may set the hits.
    std::atomic<uint64_t> searches_{0};
};

} // namespace vel
