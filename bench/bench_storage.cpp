// The storage page's folder walk beside a busy main queue, and the preparation sheet's redraw.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "bench/OffscreenApplication.h"
#include "Dravik/Gallery/GallerySession.h"
#include "Dravik/Model/App/DirectorySize.h"
#include "Dravik/UI/Prepare/PrepareSheet.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Task.h"

namespace fs = std::filesystem;

namespace {

// 100,000 small files in 100 folders, made once per run.
const fs::path& bigTree() {
    // The static is filled on the first call and later calls return the same path, so the 100,000
    // files are written once however often the benchmark function is entered. The process number
    // in the name keeps two runs at the same time apart.
    static fs::path root = [] {
        fs::path made = fs::temp_directory_path() / ("bench-storage-" + std::to_string(::getpid()));
        for (int folder = 0; folder < 100; ++folder) {
            fs::path sub = made / std::to_string(folder);
            fs::create_directories(sub);
            for (int file = 0; file < 1000; ++file)
                std::ofstream(sub / std::to_string(file)) << "x";
        }
        // The handler works the path out again instead of capturing it, because atexit takes a
        // plain function pointer and only a lambda without captures converts to one.
        std::atexit([] {
            fs::remove_all(fs::temp_directory_path() / ("bench-storage-" + std::to_string(::getpid())));
        });
        return made;
    }();
    return root;
}

// The walk runs on a worker as the page runs it; meanwhile the main queue takes a job every 2 ms. The
// longest wait of a job is the main queue's latency.
void BM_WalkBesideMainQueue(benchmark::State& state) {
    // Asked for before the timed loop, so that making the files does not count as walking them.
    const fs::path& tree = bigTree();
    quarn::ThreadMainQueue queue;
    double worst = 0;
    for (auto _ : state) {
        std::atomic<bool> walked = false;
        auto task = quarn::Task<int64_t>::run([&] { return dravik::directorySize(tree); });
        // The end of the walk is itself delivered through the queue being measured. This thread
        // never runs jobs itself, so `walked` has to be atomic.
        task.then(queue, [&](quarn::Outcome<int64_t> outcome) {
            benchmark::DoNotOptimize(outcome.value());
            walked = true;
        });
        // One job is in flight at a time. The wait for `ran` keeps the locals that the job refers
        // to alive, and makes it sound to keep `worst` as a plain double.
        while (!walked) {
            auto posted = std::chrono::steady_clock::now();
            std::atomic<bool> ran = false;
            queue.post([&] {
                double waited =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - posted).count();
                worst = std::max(worst, waited);
                ran = true;
            });
            // The job takes its own time when it runs, so this 200 µs poll adds nothing to the
            // measured wait.
            while (!ran)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The largest wait over all passes, not a mean, turned from seconds into milliseconds: 0.0035
    // becomes 3.5.
    state.counters["worst_main_queue_ms"] = worst * 1000;
}
BENCHMARK(BM_WalkBesideMainQueue)->Unit(benchmark::kMillisecond)->Iterations(3);

QApplication& application() {
    return benchapp::offscreenApplication("bench_storage");
}

// A sheet of 30 rows, drawn again after a status change.
void BM_SheetRedraw30Rows(benchmark::State& state) {
    application();
    dravik::gallery::SampleHost host;
    vel::Scenario scenario;
    scenario.id = "big";
    scenario.title = "큰 시나리오";
    auto& session = *host.current;
    for (int index = 0; index < 30; ++index) {
        auto id = vel::ResourceID::model("model-" + std::to_string(index));
        session.requirementsOf["big"].push_back({id, false});
        // The sizes run from 1,000,000,000 to 1,000,000,029 and add up to 30,000,000,435, well
        // below the free space set next.
        session.bytesOf[id] = 1'000'000'000 + index;
    }
    session.freeBytes = 100'000'000'000;
    dravik::PrepareSheet sheet(host, {scenario}, Qt::blue);
    sheet.show();
    QApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        // Progress runs 0.00, 0.01 up to 0.99 and starts over, so each pass shows a different
        // status from the one before it.
        session.set(vel::ResourceID::model("model-0"),
                    vel::ResourceStatus::working((step++ % 100) / 100.0, "받는 중"));
        QApplication::processEvents();
        sheet.redraw();
        sheet.repaint();
    }
}
BENCHMARK(BM_SheetRedraw30Rows)->Unit(benchmark::kMillisecond);

} // namespace
