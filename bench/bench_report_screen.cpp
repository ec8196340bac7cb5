// The report screen's refresh while three opinions stream in at 50 updates a second each.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Screens/ReportView.h"
#include "FakeOllama.h"
#include "OffscreenApplication.h"
#include "QuarnAI/Catalog/ModelTier.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/SampleFactory.h"

namespace {

// Builds the screen over a finished calculation, then lets a second thread stream the opinions
// while this one refreshes the view and times each refresh.
void BM_ReportRefreshWhileThreeOpinionsStream(benchmark::State& state) {
    benchapp::offscreenApplication("bench_report_screen");
    dravik::setAnimationsEnabled(false);
    auto folder = std::filesystem::temp_directory_path() / ("bench-report-" + std::to_string(::getpid()));
    ::setenv("DRAVIK_HOME", folder.c_str(), 1);
    auto samples = vel::AppPaths::samples() / "dental-clinic-data";
    std::filesystem::create_directories(samples);
    vel::SampleFactory::makeData("clinic", "dental-clinic-data", samples);

    // Long answers in pieces of four characters every 20 ms: 50 updates a second per engine.
    std::string answer;
    // Each sentence is 20 characters with its trailing space, so 40 of them make 800: 200 pieces
    // of four, or about 4 s of streaming per opinion.
    for (int sentence = 0; sentence < 40; ++sentence)
        answer += "이번 달 매출 흐름은 안정적입니다. ";
    auto script = fakeollama::FakeOllama::withModels({"a:9b", "b:4b", "gemma4:31b"});
    script["stream"] = {{"chunk", 4}, {"seconds", 0.02}};
    // The word matched here is also the report's instructions below, so the two have to change
    // together.
    script["answers"] = {{{"id", "all"}, {"when", {{"system", "자문"}}}, {"content", answer}}};
    fakeollama::FakeOllama server(script);

    auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
    for (const char* id : {"a:9b", "b:4b", "gemma4:31b"})
        catalog->models.models.push_back(
            quarn::ModelInfo::ollama(id, id, "f", 1'000'000'000, "l", std::nullopt, false, false, false));
    // A tier large enough for the careful role's own model: three distinct engines.
    quarn::ModelTier tier;
    tier.id = "t";
    tier.maxMemoryGB = 64;
    catalog->models.tiers.push_back(tier);
    quarn::ModelPlan plan;
    plan.tier = "t";
    plan.main = "a:9b";
    plan.second = "b:4b";
    plan.embed = "e";
    plan.context = 8192;
    auto hub =
        std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()), false, true);
    vel::ReportConfig config;
    config.calculator = vel::ReportConfig::Calculator::clinic;
    config.sampleSet = "dental-clinic-data";
    config.periods = {"monthly"};
    config.opinions = {"main", "second", "careful"};
    config.instructions = "자문";
    vel::Scenario scenario;
    scenario.id = "bench.report";
    scenario.steps = {{"숫자 계산", ""}, {"차트 보기", ""}, {"AI 의견 비교", ""}, {"리포트 저장", ""}};
    scenario.config = config;
    auto run =
        std::make_shared<vel::ReportRun>(scenario, config, vel::RunContext{.catalog = catalog, .hub = hub});
    dravik::ReportView view(run, QColor(0, 122, 255));
    view.resize(1300, 900);
    view.show();
    // The figures and charts are finished on this thread and flushed to the view first, so that
    // the timed refreshes don't include their first appearance.
    run->run(0);
    run->run(1);
    QCoreApplication::processEvents();
    view.binding().flush();

    std::atomic<bool> finished{false};
    // run(2) returns only when its step is over, which would hold up the event loop here, so it
    // gets a thread of its own. The last step, saving, is not run.
    std::thread opinions([&] {
        run->run(2);
        finished = true;
    });
    for (auto _ : state) {
        QCoreApplication::processEvents();
        // The clock covers only schedule and flush: waiting events are handled before it starts,
        // and the pause comes after it stops.
        auto started = std::chrono::steady_clock::now();
        view.binding().schedule();
        view.binding().flush();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        // As long as the gap between two pieces, so about one new piece per opinion arrives
        // between refreshes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (finished) break;
    }
    // A hundred passes can end after little more than 2 s, well inside the 4 s stream, so the run
    // is cancelled first and the join need not wait for the rest. The join can't be dropped: the
    // thread uses this function's locals by reference, and destroying a joinable std::thread ends
    // the program.
    run->cancelAll();
    opinions.join();
    std::filesystem::remove_all(folder);
}
// Manual time reports what SetIterationTime was given, which keeps the 20 ms pauses out of the
// result.
BENCHMARK(BM_ReportRefreshWhileThreeOpinionsStream)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

} // namespace
