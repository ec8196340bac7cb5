/*
 * Carries termination signals into the event loop: the handler writes one byte to a pipe, and a
 * socket notifier reads it and runs the callback as ordinary code. The pipe's read end also marks
 * whether `install` has run.
 */
#include "Dravik/UI/Shell/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

namespace dravik::QuitSignals {

namespace {

int signalPipe[2] = {-1, -1};

// Restricted to calls allowed in a signal handler; errno is put back for the code it interrupted.
void onQuitSignal(int) {
    int saved = errno;
    char byte = 1;
    // A full pipe already holds a pending request.
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void install(std::function<void()> onSignal) {
    // A second call keeps the first callback. If the pipe cannot be made, the signals keep their
    // previous handling.
    if (signalPipe[0] >= 0) return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onSignal = std::move(onSignal)] {
        char bytes[16];
        // Emptied completely, so that several signals waiting together lead to one callback.
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (onSignal) onSignal();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A closed terminal (the one scripts/run was started from) quits the same way.
    ::sigaction(SIGHUP, &action, nullptr);
}

} // namespace dravik::QuitSignals
