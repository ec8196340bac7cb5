// The measurement list on the main thread over a log of 500 calls, in a scrolling column as the side panel
// holds it: a switch of the grouping (the items and the widgets that change, then the event loop's layout
// and drawing), and one call appended to the log (its delivery to the list and what the list and the event
// loop do with it; the logging itself happens on the step's worker and is not timed).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Dravik/Gallery/MeasureFixtures.h"
#include "bench/OffscreenApplication.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Demo/MeasureList.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Theme.h"

namespace {

void application() {
    benchapp::offscreenApplication("bench_measure");
}

// 500 calls over three steps, two engines, paged calls in the second step and a step run twice.
std::shared_ptr<vel::RunState> bigLog() {
    using dravik::fixtures::measureUsage;
    using dravik::fixtures::recordCall;
    auto state = std::make_shared<vel::RunState>(dravik::fixtures::measureScenario());
    for (int index = 0; index < 500; ++index) {
        const int step = index % 3;
        if (index < 3 || index == 250) state->begin(step);
        const auto& label = index % 2 ? dravik::fixtures::measureTextEngine() : quarn::EngineLabel::vision();
        std::optional<int> page;
        if (step == 1 && index % 4) page = index % 40;
        recordCall(*state, vel::CallOrigin::stepAt(step), label, "호출 " + std::to_string(index),
                   measureUsage(0.5 + index % 17, 20.0 + index % 9), page);
    }
    return state;
}

void settle() {
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
}

// As the side panel holds it: in a scrolling column 300 wide, 900 high.
void inPanel(QScrollArea& panel, QWidget* list) {
    panel.setWidgetResizable(true);
    panel.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel.setWidget(list);
    panel.resize(300, 900);
    panel.show();
    settle();
}

// The content alone.
void BM_MeasureItems(benchmark::State& state) {
    application();
    auto log = bigLog();
    size_t next = 0;
    for (auto _ : state) {
        next = (next + 1) % std::size(vel::allCallGroupings);
        benchmark::DoNotOptimize(dravik::measureItems(*log, vel::allCallGroupings[next], {}));
    }
}
BENCHMARK(BM_MeasureItems)->Unit(benchmark::kMillisecond);

void BM_GroupingSwitch(benchmark::State& state) {
    application();
    dravik::UserDefaults defaults({}, quarn::KeyValueStore::inMemory());
    QScrollArea panel;
    auto* list = new dravik::MeasureList(bigLog(), QColor("#2473d9"), defaults);
    inPanel(panel, list);
    size_t next = 0;
    for (auto _ : state) {
        next = (next + 1) % std::size(vel::allCallGroupings);
        list->choose(vel::allCallGroupings[next]);
        settle();
    }
    state.counters["items"] = static_cast<double>(list->items().size());
}
BENCHMARK(BM_GroupingSwitch)->Unit(benchmark::kMillisecond);

void BM_AppendOneCall(benchmark::State& state) {
    application();
    dravik::UserDefaults defaults({}, quarn::KeyValueStore::inMemory());
    auto log = bigLog();
    QScrollArea panel;
    inPanel(panel, new dravik::MeasureList(log, QColor("#2473d9"), defaults));
    int added = 0;
    for (auto _ : state) {
        // The call is logged by the step's worker; what is timed is the main queue's share.
        state.PauseTiming();
        dravik::fixtures::recordCall(*log, vel::CallOrigin::stepAt(added % 3),
                                     dravik::fixtures::measureTextEngine(), "더",
                                     dravik::fixtures::measureUsage(1.5, 30), std::nullopt);
        ++added;
        state.ResumeTiming();
        settle();
    }
}
BENCHMARK(BM_AppendOneCall)->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace
