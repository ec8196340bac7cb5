#pragma once

#include <QApplication>
#include <cstdlib>
#include <string>

#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Theme.h"

namespace benchapp {

// Whether the shared main queue is the event loop's, or one the benchmark installs itself.
enum class Queue { eventLoop, own };

// The one application of a benchmark program: offscreen, one pixel per point, the application's theme.
inline QApplication& offscreenApplication(const char* name, Queue queue = Queue::eventLoop) {
    static QApplication* app = [&] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_SCALE_FACTOR", "1", 0);
        static int argc = 1;
        static std::string program = name;
        static char* argv[] = {program.data(), nullptr};
        auto* made = new QApplication(argc, argv);
        dravik::Theme::apply(*made);
        if (queue == Queue::eventLoop) dravik::QtMainQueue::install();
        return made;
    }();
    return *app;
}

} // namespace benchapp
