#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "Dravik/UI/Visual/Theme.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/WorkerPool.h"

namespace apptest {

// The one application of the test program, made on first use on the test's main thread. CTest runs the
// program offscreen; a run by hand gets the same.
inline QApplication& application() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_SCALE_FACTOR", "1", 0);
        static int argc = 1;
        static char name[] = "test_app-base";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        dravik::Theme::apply(*made);
        return made;
    }();
    return *app;
}

// Runs the event loop until `done` holds or a generous limit passes; returns whether it held.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop until the work waiting on it has run, spending no time for its own sake. Each pass
// posts a job behind everything on the main queue and a zero timer, and ends once both have run; the later
// passes take what the earlier ones posted in turn. For checks that nothing more happens; a state that
// comes about is waited for with spinUntil. False when a pass never ended.
inline bool drainEvents(int passes = 3) {
    for (int pass = 0; pass < passes; ++pass) {
        auto reached = std::make_shared<int>(0);
        quarn::MainQueue::shared().post([reached] { ++*reached; });
        QTimer::singleShot(0, QCoreApplication::instance(), [reached] { ++*reached; });
        if (!spinUntil([&] { return *reached == 2; })) return false;
    }
    return true;
}

// Runs the event loop until the shared worker pool has no job queued or running and, after a drainEvents,
// still none: what the pool's jobs posted has run, and no job it ran gave the pool more. For checks that
// nothing more comes of background work. False when the pool never fell quiet.
inline bool runUntilQuiet() {
    auto& pool = quarn::WorkerPool::shared();
    auto idle = [&pool] { return pool.waitIdle(std::chrono::seconds(0)); };
    return spinUntil([&] { return idle() && drainEvents() && idle(); });
}

// The string property "symbol" of a widget.
inline std::string symbolOf(const QWidget* widget) {
    return widget->property("symbol").toString().toStdString();
}

} // namespace apptest
