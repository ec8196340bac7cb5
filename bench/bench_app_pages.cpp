// The package page's scenario grid: forty cards built and laid out, and a readiness change reaching every
// card. Budgets: 100 ms for the page, 16 ms (one frame) for the change.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cstdlib>
#include <vector>

#include "bench/OffscreenApplication.h"
#include "Dravik/Model/Pages/PackageLook.h"
#include "Dravik/UI/Visual/AdaptiveGrid.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Pages/ScenarioCard.h"
#include "Dravik/UI/Visual/Theme.h"

namespace {

// Both benchmarks call this before they create widgets, because Qt requires a QApplication to
// exist first.
QApplication& pagesApplication() {
    return benchapp::offscreenApplication("bench_app_pages");
}

std::vector<vel::Scenario> fortyScenarios() {
    std::vector<vel::Scenario> scenarios;
    for (int index = 0; index < 40; ++index) {
        vel::Scenario scenario;
        scenario.id = "s" + std::to_string(index);
        scenario.title = "시나리오 " + std::to_string(index + 1);
        scenario.subtitle = "녹음된 전화를 받아 기록하고, 지난 통화를 찾아 하루를 요약한다";
        // Flows alternate, starting with call at index 0, which gives twenty cards of each kind.
        scenario.flow = index % 2 ? vel::FlowKind::writing : vel::FlowKind::call;
        scenario.shows = {"받아쓰기", "통화 기록", "검색", "요약"};
        scenarios.push_back(std::move(scenario));
    }
    return scenarios;
}

// The page's grid of cards in a scrolling area of the main window's detail width.
struct Page {
    QScrollArea area;
    // These pointers do not own the cards. Each card is a child of the holder, which sits under
    // the content widget that the scroll area takes over, so destroying the area deletes them all.
    std::vector<dravik::ScenarioCard*> cards;

    explicit Page(const std::vector<vel::Scenario>& scenarios) {
        area.resize(1070, 800);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(28, 28, 28, 28);
        auto* holder = new QWidget(content);
        auto* grid = new dravik::AdaptiveGrid(330, 14, holder);
        for (size_t position = 0; position < scenarios.size(); ++position) {
            auto* card = new dravik::ScenarioCard(scenarios[position], dravik::cardIndex("clinic", position),
                                                  dravik::tintColor("teal"),
                                                  vel::ScenarioReadiness::needsPreparation({}), {}, holder);
            grid->addWidget(card);
            cards.push_back(card);
        }
        column->addWidget(holder);
        // Lets the content follow the viewport's width; otherwise the scroll area would leave it
        // at its own size.
        area.setWidgetResizable(true);
        area.setWidget(content);
        area.show();
        // Handles the pending show and layout events, so the cards are in place before a benchmark
        // uses the page.
        QApplication::processEvents();
    }
};

void BM_FortyScenarioPageBuiltAndLaidOut(benchmark::State& state) {
    pagesApplication();
    auto scenarios = fortyScenarios();
    for (auto _ : state) {
        // The page is destroyed at the end of each pass, so its teardown is timed along with the
        // building, the layout and the rendering that grab() forces.
        Page page(scenarios);
        page.area.grab();
        benchmark::DoNotOptimize(page.cards.back()->geometry());
    }
}
BENCHMARK(BM_FortyScenarioPageBuiltAndLaidOut)->Unit(benchmark::kMillisecond);

void BM_ReadinessChangeReachesEveryCard(benchmark::State& state) {
    pagesApplication();
    Page page(fortyScenarios());
    int step = 0;
    for (auto _ : state) {
        // Step 0 gives preparing and step 1 gives ready, so each pass hands the cards a different
        // value from the one before.
        auto readiness =
            step++ % 2 ? vel::ScenarioReadiness::ready() : vel::ScenarioReadiness::preparing(0.5);
        for (auto* card : page.cards)
            card->setReadiness(readiness);
        QApplication::processEvents();
        // repaint() paints before it returns, whereas update() would only schedule the paint,
        // possibly outside the timed pass.
        page.area.viewport()->repaint();
    }
}
BENCHMARK(BM_ReadinessChangeReachesEveryCard)->Unit(benchmark::kMillisecond);

} // namespace
