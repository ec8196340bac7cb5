#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "Dravik/UI/Visual/Theme.h"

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

// The string property "symbol" of a widget.
inline std::string symbolOf(const QWidget* widget) {
    return widget->property("symbol").toString().toStdString();
}

} // namespace apptest
