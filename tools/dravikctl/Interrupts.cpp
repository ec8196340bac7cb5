#include "Interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "QuarnAI/Ollama/OllamaLaunchGate.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/Subprocess.h"
#include "VelCore/Run/RunFolders.h"
#include "VelCore/Voice/ScratchFolder.h"
#include "VelCore/Voice/VoiceToolRecord.h"

namespace dravikctl::Interrupts {

namespace {

constexpr std::chrono::milliseconds kStopGrace{2000};

bool isOurs(pid_t starter, uint64_t starterStart) {
    return starter == ::getpid() && quarn::ProcessTable::startTime(starter) == starterStart;
}

// The servers and voice tools this process started, each with its process group (a model server only
// when no other program holds it). The command's own objects would do the same on their way out, but the
// main thread may be deep in a wait that nothing ends.
void stopWhatWeStarted() {
    // No launch begins from here on, and one under way has recorded its server once this returns: a
    // preparation whose server we end would otherwise start another.
    quarn::OllamaLaunchGate::close();
    // Every child at once, each with its process group: an image generator or a media tool is no
    // recorded server, and waiting for one group after the other would add up the graces.
    quarn::Subprocess::terminateAll(kStopGrace);
    // The model server is shared: it ends only when no other live program holds it.
    try {
        quarn::OllamaRuntime::releaseHeld(kStopGrace);
    } catch (const std::exception&) {
        // A record that cannot be read names nothing to stop.
    }
    try {
        for (const auto& record : vel::VoiceToolRecord::all()) {
            if (!isOurs(record.starterPID, record.starterStartTime)) continue;
            quarn::ProcessTable::terminateGroup(record.pid, kStopGrace, quarn::CancelToken::never());
            vel::VoiceToolRecord::forget(record);
        }
    } catch (const std::exception&) {
    }
}

// What the exit handlers would remove, since _exit runs none: run folders that hold nothing, and the
// scratch folder.
void leaveNothingBehind() {
    vel::RunFolders::removeEmpty();
    vel::ScratchFolder::remove();
}

std::mutex endFirstMutex;
std::function<void()> endFirstWork;

// The command's own work ends first: what its interrupted step wrote goes with it.
void endWorkUnderWay() {
    std::function<void()> end;
    {
        std::lock_guard lock(endFirstMutex);
        end = endFirstWork;
    }
    if (!end) return;
    try {
        end();
    } catch (...) {
        // The children are stopped whatever the work did.
    }
}

std::atomic<bool> stopping{false};
// Standard error as it was before the main thread's output was silenced.
int errorOutput = STDERR_FILENO;

void say(const std::string& line) {
    std::string text = "dravikctl: " + line + "\n";
    [[maybe_unused]] auto written = ::write(errorOutput, text.data(), text.size());
}

// Once the program is being stopped, what the main thread would still print is the consequence of the
// stop (a request to the ended server failing), not news: its output goes nowhere from here on.
void silenceMainThread() {
    stopping = true;
    int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved >= 0) errorOutput = saved;
    int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) return;
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}

void watch(int signals) {
    // No events asked of standard output: poll reports only its error, which a pipe whose reader has
    // closed it gives.
    std::array<pollfd, 2> watched{{{signals, POLLIN, 0}, {STDOUT_FILENO, 0, 0}}};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        signalfd_siginfo info{};
        if ((watched[0].revents & POLLIN) && ::read(signals, &info, sizeof info) == sizeof info) {
            int signal = static_cast<int>(info.ssi_signo);
            silenceMainThread();
            endWorkUnderWay();
            stopWhatWeStarted();
            leaveNothingBehind();
            say("stopped by signal " + std::to_string(signal));
            ::_exit(128 + signal);
        }
        if (watched[1].revents & (POLLERR | POLLHUP)) {
            stopping = true;
            endWorkUnderWay();
            stopWhatWeStarted();
            leaveNothingBehind();
            say("standard output was closed; stopped");
            ::_exit(1);
        }
        // Not a pipe or terminal that can report its end (a closed descriptor): stop looking at it.
        if (watched[1].revents & POLLNVAL) watched[1].fd = -1;
    }
}

} // namespace

void endFirst(std::function<void()> end) {
    std::lock_guard lock(endFirstMutex);
    endFirstWork = std::move(end);
}

bool startsServers(std::string_view subcommand) {
    return subcommand == "prepare" || subcommand == "run" || subcommand == "voice" || subcommand == "samples";
}

void holdWhileStopping() {
    // The watching thread ends the program with the signal's status once the children are stopped; an
    // exit from here would report the interrupted work's own failure first.
    while (stopping)
        ::pause();
}

void install(bool watchSignals) {
    ::signal(SIGPIPE, SIG_IGN);
    if (!watchSignals) return;
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0) return;
    std::thread(watch, signals).detach();
}

} // namespace dravikctl::Interrupts
