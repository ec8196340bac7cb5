/*
 * Turns SIGINT, SIGTERM and SIGHUP into an orderly stop. install blocks them before other threads
 * exist, so later threads inherit the mask and the signals wait until a detached thread reads one
 * from a signalfd. That thread terminates the children, then ends the process: SIGINT, number 2,
 * gives status 130.
 */
#include "ChildInterrupts.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "QuarnSupport/Subprocess.h"

namespace quarnctl::ChildInterrupts {

namespace {

void watch(int signals) {
    signalfd_siginfo info{};
    // An interrupted or short read is simply tried again.
    while (::read(signals, &info, sizeof info) != sizeof info) {
    }
    int signal = static_cast<int>(info.ssi_signo);
    quarn::Subprocess::terminateAll(std::chrono::milliseconds(2000));
    std::string text = "quarnctl: stopped by signal " + std::to_string(signal) + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
    ::_exit(128 + signal);
}

} // namespace

bool startsTools(std::string_view subcommand) {
    // `run` and `ollama-runtime` wait for the signals themselves and stop their child in order.
    return subcommand == "image-gen" || subcommand == "media" || subcommand == "python";
}

void install() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0) return;
    std::thread(watch, signals).detach();
}

} // namespace quarnctl::ChildInterrupts
