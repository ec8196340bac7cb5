#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "FakeOllama.h"
#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/LiveCallFlow.h"

namespace {

using Clock = std::chrono::steady_clock;

// When the caller's turn was heard whole and when the reply's first chunk went out, in wall time.
struct Moments {
    // Guards both times, since the recognizer and the voice may run on different threads. An empty
    // optional means that the moment has not come.
    std::mutex lock;
    std::optional<Clock::time_point> turnEnd;
    std::optional<Clock::time_point> firstChunk;
};

// Hears the guide's line at once: its final comes when the file has been read.
class InstantRecognizer : public vel::ChannelRecognizer {
  public:
    InstantRecognizer(int channel, UpdateHandler onUpdate, std::shared_ptr<Moments> moments)
        : channel_(channel), onUpdate_(std::move(onUpdate)), moments_(std::move(moments)) {}
    int channel() const override { return channel_; }
    // Starting and feeding do nothing: the sentence is fixed, so the audio has no influence on it.
    void start(const quarn::CancelToken&) override {}
    void feed(const quarn::SharedPcmBuffer&) override {}
    // The update is delivered before the lock is taken, so a handler that reached the speak hook
    // on this same thread would not block on the mutex. The time is noted once the handler has
    // returned, and a further finish would overwrite it.
    void finish(const quarn::CancelToken&) override {
        onUpdate_(quarn::TranscriptUpdate{channel_, "예약을 바꾸고 싶어요", 0, 1, true});
        std::lock_guard guard(moments_->lock);
        moments_->turnEnd = Clock::now();
    }
    void cancel() override {}

  private:
    const int channel_;
    const UpdateHandler onUpdate_;
    const std::shared_ptr<Moments> moments_;
};

// One caller turn of a live call on instant engines: the stand-in model server answers at once and the
// voice gives its audio without rendering. Timed from the end of the caller's turn to the first audio
// chunk handed on for playback: the call's own overhead, which should stay under 30 ms.
void turnEndToFirstChunk(benchmark::State& state) {
    // Named after the process, so that benchmarks running side by side do not share a folder.
    const auto home =
        std::filesystem::temp_directory_path() / ("bench-live-call-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("VEL_MUTE", "1", 1);

    // The name "main:1" has to agree in three places: here, in the catalog's model list and in the
    // plan.
    fakeollama::FakeOllama server{fakeollama::FakeOllama::withModels({"main:1"})};
    // Scripts one fixed answer and a stream with no delay, so the model adds next to nothing to
    // the time.
    server.update([](nlohmann::json& script) {
        script["chat"] =
            nlohmann::json::array({{{"content", nlohmann::json::array({"네, 바꿔 드릴게요. [끝]"})}}});
        script["stream"] = {{"chunk", 64}, {"seconds", 0}};
    });
    // The model list is assigned directly, so the benchmark needs no catalog on disk.
    auto catalog = std::make_shared<vel::Catalog>(home / "catalog");
    catalog->models.models = {quarn::ModelInfo::ollama("main:1", "main", "family", 1'000'000, "license",
                                                       std::nullopt, false, false, false)};
    quarn::ModelPlan plan;
    plan.main = "main:1";
    vel::RunContext context;
    context.catalog = catalog;
    context.hub =
        std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()), false, true);
    context.pace = vel::Pace::fast;

    vel::LiveCallConfig config;
    config.greeting = "네, 하늘 치과입니다.";
    config.persona = "너는 하늘 치과 접수 직원이다.";
    vel::LiveGuide guide;
    guide.id = "bench";
    guide.title = "예약 변경";
    // The guide has a single step, added empty and then filled in through back().
    guide.steps.push_back({});
    guide.steps.back().say = "예약을 바꾼다";
    guide.steps.back().example = "예약을 바꾸고 싶어요";

    // One queue serves the calls of all iterations, and its creation is not timed.
    quarn::ThreadMainQueue queue;
    for (auto _ : state) {
        auto moments = std::make_shared<Moments>();
        vel::LiveCallOptions options;
        options.engine = [] {
            return std::make_shared<quarn::AudioEngine>(std::make_shared<quarn::NullAudioDevice>());
        };
        // Returns a tenth of a second of constant signal at whatever rate is asked for; a rate of
        // 48,000 gives 4,800 samples.
        options.renderLines = [](const std::vector<vel::VoiceRenderer::Line>&, double rate,
                                 const quarn::CancelToken&) {
            return std::vector<float>(size_t(rate / 10), 0.1f);
        };
        options.recognizers = [moments](int channel, bool, vel::ChannelRecognizer::UpdateHandler onUpdate) {
            return std::shared_ptr<vel::ChannelRecognizer>(
                std::make_shared<InstantRecognizer>(channel, std::move(onUpdate), moments));
        };
        // May be called several times in a call, but only the first sets the time. The inner block
        // releases the lock before piece runs, so the call's own code never executes while it is
        // held.
        options.speak = [moments](const std::string&, const vel::SpeakerVoice&,
                                  const vel::VoiceRenderer::Piece& piece, const quarn::CancelToken&) {
            {
                std::lock_guard guard(moments->lock);
                if (!moments->firstChunk) moments->firstChunk = Clock::now();
            }
            piece(std::vector<float>(441, 0.1f));
        };
        auto call = vel::LiveCall::make(config, guide, "하늘 치과", context, queue, options);
        call->converse();
        // Read after converse has returned, and still under the lock because the times may have
        // been written on other threads.
        std::lock_guard guard(moments->lock);
        // A call that never reached one of the two moments has no time to report. The break leaves
        // the loop without returning, so the folder is still removed below.
        if (!moments->turnEnd || !moments->firstChunk) {
            state.SkipWithError("the call ended without a reply");
            break;
        }
        // SetIterationTime expects seconds, which is what a duration<double> counts by default.
        state.SetIterationTime(
            std::chrono::duration<double>(*moments->firstChunk - *moments->turnEnd).count());
    }
    std::filesystem::remove_all(home);
}
// Without UseManualTime the value set in the loop would be ignored and the whole iteration timed
// instead.
BENCHMARK(turnEndToFirstChunk)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
