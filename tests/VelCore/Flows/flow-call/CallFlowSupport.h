#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/CallFlow.h"
#include "VelCore/Voice/voice-listening/ListeningTestSupport.h"
#include "VelCore/Voice/voice-rules/VoiceTestSupport.h"
#include "common/StepRuns.h"
#include "common/TempDir.h"

namespace calltest {

// A recognizer that hears what the test says each channel says: one final line at the end.
class SayingRecognizer : public vel::ChannelRecognizer {
  public:
    SayingRecognizer(int channel, UpdateHandler onUpdate, std::string text)
        : channel_(channel), onUpdate_(std::move(onUpdate)), text_(std::move(text)) {}
    int channel() const override { return channel_; }
    void start(const quarn::CancelToken&) override {}
    void feed(const quarn::SharedPcmBuffer&) override {}
    // Sends the whole text as one final update, here and not in feed(), so no partial text ever
    // appears. An empty text sends nothing at all, which is how a channel without speech is
    // played.
    void finish(const quarn::CancelToken&) override {
        if (!text_.empty()) onUpdate_(quarn::TranscriptUpdate{channel_, text_, 0, 1, true});
    }
    void cancel() override {}

  private:
    const int channel_;
    const UpdateHandler onUpdate_;
    const std::string text_;
};

// Two seconds of a square wave per channel at 16 kHz.
inline void writeRecording(const std::filesystem::path& file, int channels, size_t frames = 32000) {
    std::vector<std::vector<float>> data;
    for (int c = 0; c < channels; ++c)
        data.push_back(listeningtest::square(frames, 0.25f));
    std::filesystem::create_directories(file.parent_path());
    quarn::AudioKit::write(*quarn::AudioKit::makeBuffer(data, 16000), file, 48000);
}

// A data folder with the call scripts' recordings, a stand-in model server and a run made on them.
class CallFixture : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("VEL_MUTE", "1", 1); }
    // The order matters: the run is cancelled first so that its tasks can end, then they are
    // waited for, and last the queue delivers what they left behind, all while the fixture's
    // members still exist. `run` is null in a test that never called make().
    void TearDown() override {
        if (run) run->cancelAll();
        listeningtest::waitForTasks();
        queue.runUntilIdle();
        ::unsetenv("VEL_MUTE");
    }

    static vel::AudioScript script(const std::string& id, vel::AudioScript::Layout layout) {
        vel::AudioScript made;
        made.id = id;
        made.title = id == "booking" ? "예약 전화" : "문의 전화";
        made.layout = layout;
        made.leftLabel = "치과";
        made.rightLabel = "환자";
        made.speakers = {{"staff", {"직원", vel::AudioScript::Side::left, quarn::VoiceKind::staff}},
                         {"caller", {"정수빈", vel::AudioScript::Side::right, quarn::VoiceKind::woman}}};
        return made;
    }

    // "booking": stereo with truth; "plain": mono without.
    void addRecording(const std::string& id, int channels, std::optional<vel::RecordingTruth> truth,
                      std::optional<quarn::JSONValue> scriptTruth = std::nullopt) {
        // Two channels make the script stereo, any other count makes it mono. The two truths are
        // separate: the script's holds expected note values, the file beside the recording holds
        // the spoken turns.
        auto made =
            script(id, channels == 2 ? vel::AudioScript::Layout::stereo : vel::AudioScript::Layout::mono);
        made.truth = std::move(scriptTruth);
        catalog->scripts[id] = made;
        auto folder = environment.home() / "samples" / "calls";
        writeRecording(folder / (id + ".m4a"), channels);
        if (truth) quarntest::writeFile(folder / (id + ".json"), nlohmann::json(*truth).dump());
    }

    // Gives each text its channel's index: text 0 is the staff's with the times 0.1 and 0.5, text
    // 1 the caller's with 1.1 and 1.5. Both lie inside the 2.0 seconds that writeRecording makes
    // by default, 32000 frames at 16000 a second.
    static vel::RecordingTruth truthOf(const std::string& id, std::vector<std::string> channelTexts) {
        vel::RecordingTruth truth{id, 2.0, {}};
        for (size_t c = 0; c < channelTexts.size(); ++c)
            truth.turns.push_back(
                {c == 0 ? "staff" : "caller", int(c), 0.1 + double(c), 0.5 + double(c), channelTexts[c]});
        return truth;
    }

    vel::CallConfig config() const {
        vel::CallConfig made;
        made.org = "하늘 치과";
        made.sampleSet = "calls";
        made.calls = calls;
        made.fields = fields;
        made.instructions = "접수 메모를 채운다.";
        made.searchExamples = examples;
        made.history = history;
        return made;
    }

    vel::Scenario scenario() const {
        vel::Scenario made;
        made.id = "t-call";
        made.title = "전화";
        for (int i = 0; i < 5; ++i)
            made.steps.push_back({"단계 " + std::to_string(i + 1), ""});
        made.config = config();
        return made;
    }

    // Builds a new run from the fixture's present values and puts it in `run`. An earlier run is
    // let go, not cancelled, and the server, catalog and queue are shared with it.
    std::shared_ptr<vel::CallRun> make(vel::Pace pace = vel::Pace::fast) {
        vel::RunContext context;
        context.catalog = catalog;
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = "main:1";
        plan.embed = "embed:1";
        plan.context = 8192;
        context.hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()),
                                                       false, true);
        context.pace = pace;
        vel::CallRunOptions options;
        options.listening.engine = [] {
            return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice());
        };
        options.listening.recognizers = [this](int channel, bool,
                                               vel::ChannelRecognizer::UpdateHandler onUpdate) {
            // The factory may be called off the test thread, and operator[] is a write when the
            // channel is missing: it adds an empty text, so that recognizer reports nothing. The
            // lock keeps two calls from changing the map at once.
            std::lock_guard lock(saidLock);
            return std::shared_ptr<vel::ChannelRecognizer>(
                std::make_shared<SayingRecognizer>(channel, std::move(onUpdate), said[channel]));
        };
        options.ringEngine = std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice());
        run = std::make_shared<vel::CallRun>(std::make_shared<vel::RunState>(scenario(), *runQueue), config(),
                                             context, options);
        return run;
    }

    // Moves the run's queue until `task` has ended.
    virtual void drive(const quarn::Task<void>& task) {
        if (clockFollowsWaits) {
            listeningtest::driveWaits(queue, task);
            return;
        }
        listeningtest::drive(queue, task);
    }
    // Runs `body` in a task of its own while the queue's clock moves.
    void inTask(const std::function<void()>& body) {
        // The body runs off the calling thread, which stays here to move the queue; a step that
        // waits on the queue's clock would otherwise never go on. The call returns only after the
        // task has ended, so bodies may capture the caller's locals by reference.
        auto task =
            quarn::Task<void>::run(quarn::TaskContext{quarn::CancelToken(), {}}, std::function<void()>(body));
        drive(task);
        // Passes on an exception thrown by the body, which the test of a failing embedding server
        // relies on.
        task.get(quarn::CancelToken());
    }
    vel::StepStatus step(int index) {
        inTask([this, index] { run->run(index); });
        return run->state().statusOf(index);
    }
    // The step as if the ones before it had ended done: its own guard.
    vel::StepStatus stepAlone(int index) {
        inTask([this, index] { quarntest::runAsIfAfter(*run, index); });
        return run->state().statusOf(index);
    }
    // Runs steps 0 to `through`, the last included: steps(2) runs three. A failed ASSERT_TRUE only
    // leaves this function, so the calling test goes on after it and its later checks may fail as
    // well.
    void steps(int through) {
        for (int i = 0; i <= through; ++i)
            ASSERT_TRUE(step(i).isDone()) << i << ": " << run->state().statusOf(i).error;
    }
    std::vector<std::string> loggedCalls(const std::string& what) const {
        std::vector<std::string> found;
        for (const auto& call : run->state().calls().get())
            if (call.what == what) found.push_back(call.label.id);
        return found;
    }
    std::vector<std::string> callTexts() const {
        std::vector<std::string> found;
        for (const auto& call : run->state().calls().get())
            found.push_back(call.what);
        return found;
    }

    static std::shared_ptr<vel::Catalog> emptyCatalog(const std::filesystem::path& root) {
        auto made = std::make_shared<vel::Catalog>(root);
        made->models.models = {quarn::ModelInfo::ollama("main:1", "main", "family", 1'000'000, "license",
                                                        std::nullopt, false, false, false),
                               quarn::ModelInfo::ollama("embed:1", "embed", "family", 1'000, "license",
                                                        std::nullopt, false, false, true)};
        return made;
    }

    // The note the stand-in server writes, as JSON text.
    static std::string noteAnswer(const nlohmann::json& note) { return note.dump(); }
    // The reply's content is the note as JSON text inside a string, the way a chat model returns
    // it. Assigning "chat" replaces the earlier script, and the answer stays in force for later
    // requests, so running the note step twice needs only one call.
    void answerNote(const nlohmann::json& note) {
        server.update([&](nlohmann::json& script) {
            script["chat"] =
                nlohmann::json::array({{{"content", nlohmann::json::array({noteAnswer(note)})}}});
        });
    }
    // The next embedding replies, one per request.
    void embeddings(const std::vector<std::vector<std::vector<float>>>& replies) {
        for (const auto& vectors : replies)
            server.enqueue("/api/embed", {{"body", {{"embeddings", vectors}}}});
    }

    // Declared before the catalog, whose initial value uses environment.home(): members are
    // initialized in the order of declaration.
    voicetest::VoiceEnvironment environment;
    quarn::ManualMainQueue queue;
    // Where the run's fields announce changes: the test's clock unless a screen test uses the real loop.
    quarn::MainQueue* runQueue = &queue;
    // For waits measured on the queue's clock: it moves only while a timer waits (listeningtest::driveWaits).
    bool clockFollowsWaits = false;
    fakeollama::FakeOllama server{fakeollama::FakeOllama::withModels({"main:1", "embed:1"})};
    std::shared_ptr<vel::Catalog> catalog = emptyCatalog(environment.home() / "catalog");
    std::vector<std::string> calls{"booking", "plain"};
    // The three fields that end in false may be missing from a note without failing the
    // self-check, and so may the boolean and the list. A blank name is flagged.
    std::vector<quarn::FieldSpec> fields{
        {"name", "환자 이름", quarn::FieldSpec::FieldType::text},
        {"purpose", "용건", quarn::FieldSpec::FieldType::text},
        {"urgent", "당일 진료", quarn::FieldSpec::FieldType::boolean},
        {"items", "물은 것", quarn::FieldSpec::FieldType::list},
        {"phone", "연락처", quarn::FieldSpec::FieldType::text, std::nullopt, std::nullopt, std::nullopt,
         false},
        {"caller", "건 사람", quarn::FieldSpec::FieldType::text, std::nullopt, std::nullopt, std::nullopt,
         false},
        {"summary", "요약", quarn::FieldSpec::FieldType::longtext, std::nullopt, std::nullopt, std::nullopt,
         false},
    };
    std::vector<std::string> examples{"임플란트 문의"};
    std::optional<std::vector<vel::CallConfig::Log>> history;
    std::mutex saidLock;
    std::map<int, std::string> said{{0, "안녕하세요 하늘 치과입니다"}, {1, "예약을 바꾸고 싶어요"}};
    // Declared last and so destroyed first, while the queue its state refers to is still alive.
    std::shared_ptr<vel::CallRun> run;
};

} // namespace calltest
