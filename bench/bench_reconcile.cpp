// Reconciliation: one generated insurance page degraded at each level, recognised by Tesseract and parsed,
// the statement parser alone on a long page of lines, and the reading step of the twelve card receipts
// as the scenario runs it (the stand-in model server reads again what the parser cannot): its wall time
// beside the sum of its pages' reading times (target on 8 cores: at most 0.35 of it).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/RawValue.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/DocParsers.h"
#include "VelCore/Flows/ReconcileFlow.h"
#include "VelCore/Samples/InsuranceNotices.h"
#include "VelCore/Samples/ScanDegrader.h"
#include "VelCore/Samples/ScanSet.h"

namespace {

quarn::Image reconcileNotice(vel::ScanLevel level) {
    std::vector<vel::DocRow> rows;
    for (int index = 0; index < 9; ++index) {
        vel::DocRow row;
        row.values = {{"name", quarn::JSONValue("김민준")}, {"date", quarn::JSONValue("2026-09-03")},
                      {"code", quarn::JSONValue("U2233")},  {"claim", quarn::JSONValue(48500)},
                      {"paid", quarn::JSONValue(48500)},    {"reason", quarn::JSONValue("")}};
        rows.push_back(std::move(row));
    }
    vel::PageCanvas canvas(vel::InsuranceNotices::pageWidth, vel::InsuranceNotices::pageHeight);
    vel::InsuranceNotices::draw(canvas, rows, 0, 12);
    return vel::ScanDegrader::degrade(canvas.image(), level, 3);
}

// Reports how long Tesseract and the parser take on a page of each level, and whether it parsed.
void BM_ReadAndParsePage(benchmark::State& state) {
    const auto level = static_cast<vel::ScanLevel>(state.range(0));
    const quarn::Image page = reconcileNotice(level);
    bool valid = false;
    for (auto _ : state) {
        const auto lines = quarn::OCREngine::recognizeText(page);
        valid = vel::DocParsers::insurance(lines).valid;
        benchmark::DoNotOptimize(valid);
    }
    state.SetLabel(std::string(vel::rawValue(level)) + (valid ? " parsed" : " not parsed"));
}
BENCHMARK(BM_ReadAndParsePage)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

// Target: 2,000 lines (a header, 332 claim rows of six cells, a totals row) under 20 ms.
void BM_InsuranceParser(benchmark::State& state) {
    std::vector<quarn::OCRLine> lines;
    const char* header[] = {"수진자", "진료일", "청구코드", "청구금액", "지급금액", "조정사유"};
    auto add = [&lines](const std::string& text, int column, int row) {
        lines.push_back({text, {0.02 + 0.16 * column, 0.01 + 0.02 * row, 0.1, 0.01}, 0.9f});
    };
    for (int column = 0; column < 6; ++column)
        add(header[column], column, 0);
    int64_t total = 0;
    for (int row = 1; row <= 332; ++row) {
        add("김민준", 0, row);
        add("2026-09-03", 1, row);
        add("U2233", 2, row);
        add("48,500", 3, row);
        add("48,500", 4, row);
        add("-", 5, row);
        total += 48500;
    }
    add("합계", 0, 333);
    add(std::to_string(total), 3, 333);
    add(std::to_string(total), 4, 333);
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::DocParsers::insurance(lines));
    state.SetLabel(std::to_string(lines.size()) + " lines");
}
BENCHMARK(BM_InsuranceParser)->Unit(benchmark::kMillisecond);

vel::Scenario catalogScenario(const std::string& id) {
    std::ifstream in(std::filesystem::path(QUARN_SOURCE_DIR) / "catalog" / "scenarios" / "sales.json");
    for (const auto& entry : nlohmann::json::parse(in)) {
        if (entry.at("id") == id) return entry.get<vel::Scenario>();
    }
    throw std::runtime_error("no scenario " + id);
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

void BM_ReadingStepOfTwelveReceipts(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / ("bench_reconcile-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("DRAVIK_HOME", home.c_str(), 1);
    const fs::path folder = home / "samples" / "sales-card-receipts";
    vel::ScanSet::build("receipts", quarn::JSONValue::fromJSON(nlohmann::json{{"count", 12}}), "bench",
                        folder);
    const vel::ScanSet scans = vel::ScanSet::load(folder / "scans.json");

    // Every page's printed row, in page order, for the pages the model reads again.
    nlohmann::json turns = nlohmann::json::array();
    for (const auto& page : scans.pages)
        turns.push_back({{"content", nlohmann::json::array(
                                         {quarn::JSONValue(page.rows.front().values).toJSON().dump()})}});
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:1"}, {{"chat", turns}}));
    if (!quarn::MainQueue::hasShared())
        quarn::MainQueue::setShared(std::make_shared<quarn::ThreadMainQueue>());

    auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
    catalog->models.models = {quarn::ModelInfo::ollama("main:1", "main:1", "family", 1'000'000, "license",
                                                       std::nullopt, false, true, false)};
    quarn::ModelPlan plan;
    plan.tier = "t";
    plan.main = "main:1";
    plan.embed = "embed:1";
    plan.context = 8192;
    const vel::Scenario scenario = catalogScenario("sales-receipts");

    // The first run also starts the recognition engines (one a page read at once, one after another); the
    // process keeps them, so later runs show the reading alone.
    double firstWall = 0;
    double firstPages = 0;
    double wall = 0;
    double pages = 0;
    for (auto _ : state) {
        vel::RunContext context;
        context.hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()),
                                                       false, true);
        context.pace = vel::Pace::fast;
        auto run = std::make_shared<vel::ReconcileRun>(
            scenario, std::get<vel::ReconcileConfig>(scenario.config.storage()), context);
        server.update([&turns](nlohmann::json& script) { script["chat"] = turns; });
        if (!run->runAll()) {
            state.SkipWithError(run->state().statusOf(1).error.c_str());
            break;
        }
        wall = run->readSeconds().get();
        pages = 0;
        for (const auto& page : run->pages().get())
            pages += page.seconds;
        if (firstWall == 0) {
            firstWall = wall;
            firstPages = pages;
        }
    }
    state.counters["first_wall_s"] = firstWall;
    state.counters["first_wall_per_sum"] = firstPages > 0 ? firstWall / firstPages : 0;
    state.counters["step_wall_s"] = wall;
    state.counters["pages_sum_s"] = pages;
    state.counters["wall_per_sum"] = pages > 0 ? wall / pages : 0;
    state.SetLabel(std::to_string(std::thread::hardware_concurrency()) + " cores, load " + loadAverage());
    std::error_code ignored;
    fs::remove_all(home, ignored);
}
BENCHMARK(BM_ReadingStepOfTwelveReceipts)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace
