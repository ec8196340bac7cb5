// Readiness of every scenario of the demo catalog, and the preparation preview of every package, as the
// home screen asks for them: targets under 5 ms and under 10 ms in total. And 10,000 progress reports of a
// download handed to the main queue: target under 100 ms of main-queue time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Run/StateStore.h"

namespace {

namespace fs = std::filesystem;

// The demo catalog when the tree has one, else the small catalog of the preparer's tests.
fs::path benchCatalogFolder() {
    const fs::path root = fs::path(__FILE__).parent_path().parent_path();
    if (fs::exists(root / "catalog" / "packages.json")) return root / "catalog";
    return root / "tests/fixtures/prepare-catalog";
}

// A preparer over the catalog in a data and core folder of its own, every resource's status read once.
struct PrepareBench {
    PrepareBench() : folder(fs::temp_directory_path() / ("bench-prepare-" + std::to_string(::getpid()))) {
        ::setenv("DRAVIK_HOME", (folder / "data").c_str(), 1);
        ::setenv("QUARNCORE_HOME", (folder / "core").c_str(), 1);
        queue = std::make_shared<quarn::ThreadMainQueue>();
        quarn::MainQueue::setShared(queue);
        catalog = std::make_shared<vel::Catalog>(vel::Catalog::load(benchCatalogFolder()));
        queue->sync([&] {
            quarn::ModelPlan plan;
            plan.main = "qwen3:8b";
            plan.embed = "embeddinggemma";
            quarn::OllamaClient client("http://127.0.0.1:9");
            store = std::make_shared<vel::StateStore>(folder / "data" / "state.json");
            runtime = std::make_shared<quarn::OllamaRuntime>(client, 8192, *queue);
            hub = std::make_shared<vel::EngineHub>(catalog, plan, client, false, true);
            preparer = std::make_shared<vel::Preparer>(catalog, store, runtime, hub, *queue);
            for (const auto& scenario : catalog->scenarios) {
                for (const auto& requirement : preparer->requirements(scenario))
                    preparer->setStatus(requirement.id, preparer->currentStatus(requirement.id));
            }
        });
    }
    ~PrepareBench() {
        queue->sync([&] {
            preparer.reset();
            hub.reset();
            runtime.reset();
            store->flush();
            store.reset();
        });
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::shared_ptr<quarn::ThreadMainQueue> queue;
    std::shared_ptr<vel::Catalog> catalog;
    std::shared_ptr<vel::StateStore> store;
    std::shared_ptr<quarn::OllamaRuntime> runtime;
    std::shared_ptr<vel::EngineHub> hub;
    std::shared_ptr<vel::Preparer> preparer;
};

PrepareBench& bench() {
    static PrepareBench made;
    return made;
}

void BM_ReadinessOfEveryScenario(benchmark::State& state) {
    auto& made = bench();
    for (auto _ : state) {
        for (const auto& scenario : made.catalog->scenarios)
            benchmark::DoNotOptimize(made.preparer->readiness(scenario));
    }
    state.counters["scenarios"] = static_cast<double>(made.catalog->scenarios.size());
}
BENCHMARK(BM_ReadinessOfEveryScenario)->Unit(benchmark::kMillisecond);

void BM_PreviewOfEveryPackage(benchmark::State& state) {
    auto& made = bench();
    for (auto _ : state) {
        for (const auto& package : made.catalog->packages)
            benchmark::DoNotOptimize(made.preparer->preview(made.catalog->scenariosIn(package)));
    }
    state.counters["packages"] = static_cast<double>(made.catalog->packages.size());
}
BENCHMARK(BM_PreviewOfEveryPackage)->Unit(benchmark::kMillisecond);

// Reports come from the download's thread; the time is the main queue's, from the first report to the last
// one applied, with every resource of the catalog in the statuses.
void BM_TenThousandProgressReports(benchmark::State& state) {
    auto& made = bench();
    const auto id = vel::ResourceID::model("bench:1");
    for (auto _ : state) {
        made.queue->sync([&] { made.preparer->setStatus(id, vel::ResourceStatus::working(0, "시작")); });
        for (int report = 1; report <= 10'000; ++report)
            made.preparer->reportProgress(report / 10'000.0, "받는 중", id);
        made.queue->sync([] {});
    }
    made.queue->sync([&] { made.preparer->setStatus(id, vel::ResourceStatus::missing()); });
}
BENCHMARK(BM_TenThousandProgressReports)->Unit(benchmark::kMillisecond);

} // namespace
