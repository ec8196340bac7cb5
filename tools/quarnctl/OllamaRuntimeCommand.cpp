/*
 * Installs, runs, stops and describes the managed Ollama server. The handler checks the port first
 * and then calls one function per action. Starting keeps an OllamaRuntime alive on a queue of its
 * own while this thread waits for signals; stopping and the status report work from the server
 * records that OllamaRuntime keeps, which is how one run of the program can end a server that
 * another holds. Failures that are not handled here leave as exceptions for the caller.
 */
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <thread>

#include "Command.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Ollama/OllamaServerOwner.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"

namespace quarnctl {
namespace {

using quarn::OllamaRuntime;

// Applies to each server in turn, so `stop` with three servers that refuse to end waits about
// thirty seconds in all.
constexpr auto kStopWait = std::chrono::seconds(10);

// Without the option the result is the client's default port; an empty result means that a value
// was given and is bad. The whole text has to be a number: "80x" stops at the x and is refused,
// "70000" parses but lies above 65535, and a number too large for an int comes back as an error
// from from_chars.
std::optional<int> portArgument(Args& args) {
    auto text = takeOption(args, "--port");
    if (!text) return quarn::OllamaClient::port;
    int port = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
    if (error != std::errc() || end != text->data() + text->size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

quarn::OllamaClient clientFor(int port) {
    return quarn::OllamaClient("http://127.0.0.1:" + std::to_string(port));
}

int install() {
    std::string lastLine;
    try {
        // Progress is cut to whole percents and a line equal to the previous one is dropped:
        // fractions 0.421 and 0.428 with the same text both give "42% ..." and print once. A new
        // text at the same percent still prints.
        OllamaRuntime::install([&](const std::string& text, double fraction) {
            std::string line = std::to_string(static_cast<int>(std::floor(fraction * 100))) + "% " + text;
            if (line == lastLine) return;
            lastLine = line;
            std::cout << line << std::endl;
        });
    } catch (const quarn::Downloader::Failure& failure) {
        // Only a network failure gets the hint about a downloaded archive, since another source
        // would help there; every other kind goes on to the caller unchanged.
        if (!failure.as<quarn::Downloader::Failure::Network>()) throw;
        std::cerr << "quarnctl: " << quarn::QuarnError::describe(failure) << " ("
                  << quarn::OllamaPin::Settings::fromEnvironment().archiveURL << ")\n"
                  << "quarnctl: without a connection to the release host, point "
                  << quarn::OllamaPin::archiveURLVariable << " at a downloaded archive\n";
        return 1;
    }
    std::cout << "installed in " << quarn::CoreStore::ollamaBinFolder().string() << "\n";
    return 0;
}

// Looks every 50 ms until the record's process is gone, and returns false once the limit has
// passed. The process is checked before the clock, so a server that ended during the last sleep
// still counts as gone. The steady clock keeps the limit true when the system time is changed.
bool waitUntilGone(const quarn::OllamaServerRecord& record, std::chrono::steady_clock::duration limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (record.isAlive()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The recorded server on `port`, while one runs.
std::optional<quarn::OllamaServerRecord> recordedOn(int port) {
    for (const auto& record : OllamaRuntime::recordedServers()) {
        if (record.port == port) return record;
    }
    return std::nullopt;
}

// Runs the server in the foreground: its output goes into the log, and this program holds it until SIGINT or
// SIGTERM; so does `ollama-runtime stop` from elsewhere. A server of the core folder that already answers
// is held the same way, shared with the programs that use it; the last holder to let go stops it.
int start(int port) {
    // Blocked before any thread exists, so that only sigtimedwait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Declared before the runtime so that it is destroyed after it. The runtime is created,
    // started, stopped and destroyed on this queue, which is why those steps go through sync.
    quarn::ThreadMainQueue queue;
    std::unique_ptr<OllamaRuntime> runtime;
    OllamaRuntime::Options options;
    options.port = port;
    // `ollama-runtime stop` from another terminal may end it.
    options.stoppableFromOutside = true;
    queue.sync([&] { runtime = std::make_unique<OllamaRuntime>(clientFor(port), 65536, queue, options); });
    // Destroys the runtime on its queue. Left to the unique_ptr at the end of the function, that
    // would happen on this thread instead.
    auto finish = [&] { queue.sync([&] { runtime.reset(); }); };

    quarn::Task<void> starting;
    // Only the launch happens on the queue. Waiting for the result is done below, outside sync, so
    // that the queue is not held up while the server comes up.
    queue.sync([&] { starting = runtime->start(); });
    try {
        starting.get();
    } catch (...) {
        // A failed start is cleaned up in the same order as a normal end, server first and runtime
        // second, before the error goes on.
        queue.sync([&] { runtime->stopServer(); });
        finish();
        throw;
    }
    // Empty when this runtime did not launch the server itself but found one answering. The wait
    // loop uses this to decide what to watch.
    std::optional<pid_t> pid;
    queue.sync([&] { pid = runtime->serverPID(); });
    std::string version = runtime->serverVersion().get().value_or("?");
    std::optional<quarn::OllamaServerRecord> shared;
    if (pid) {
        std::cout << "Ollama " << version << " serving on 127.0.0.1:" << port << ", pid " << *pid
                  << "; Ctrl-C or `quarnctl ollama-runtime stop` stops it" << std::endl;
    } else {
        // May stay empty when no record names this port. The loop then has no process to watch and
        // runs until a signal arrives.
        shared = recordedOn(port);
        std::cout << "Ollama " << version << " already answers on 127.0.0.1:" << port
                  << " (not started here); held until Ctrl-C" << std::endl;
    }

    // sigtimedwait returns -1 when 200 ms pass without a signal, so the loop body looks at the
    // server about five times a second. A signal returns its positive number and ends the loop.
    // Since the signals are blocked, a Ctrl-C during startup stays pending and is taken by the
    // first call here.
    timespec pause{0, 200'000'000};
    while (sigtimedwait(&signals, nullptr, &pause) < 0) {
        bool running = true;
        if (pid) {
            // The runtime is asked anew each time: once it no longer reports a pid, the server has
            // ended from elsewhere, for instance through `ollama-runtime stop`.
            std::optional<pid_t> current;
            queue.sync([&] { current = runtime->serverPID(); });
            running = current.has_value();
        } else if (shared) {
            running = shared->isAlive();
        }
        if (!running) {
            std::cout << "the server ended" << std::endl;
            break;
        }
    }
    queue.sync([&] { runtime->stopServer(); });
    finish();
    // The runtime is already gone, so a fresh client asks the port directly. An answer now means
    // that letting go did not end the server.
    if (clientFor(port).version()) {
        std::cout << "released; the server runs on for the programs that still hold it" << std::endl;
    } else {
        std::cout << "stopped" << std::endl;
    }
    return 0;
}

// Stops only what the core folder's record names and may be stopped from outside: servers whose starter is
// gone, and servers that a foreground `ollama-runtime start` runs (their whole process group; that program
// then ends by itself). A server another application launched and still runs is left alone, and so is
// any server that is not recorded, whatever the shared pid file says.
int stop() {
    OllamaRuntime::removeStaleFiles();
    // Becomes 1 as soon as one server is left running or does not end in time, yet the loop still
    // goes on to the others. Finding no server at all is a success.
    int status = 0;
    bool any = false;
    for (const auto& record : OllamaRuntime::recordedServers()) {
        any = true;
        if (!record.stoppable) {
            std::cout << "Ollama (pid " << record.pid << ") belongs to a running application; left running\n";
            status = 1;
            continue;
        }
        // Only asks for the end; the wait below decides whether it is reported as stopped.
        OllamaRuntime::stopRecorded(record);
        if (!waitUntilGone(record, kStopWait)) {
            std::cerr << "quarnctl: Ollama (pid " << record.pid << ") did not stop\n";
            status = 1;
            continue;
        }
        std::cout << "stopped Ollama (pid " << record.pid << ")\n";
    }
    if (!any) std::cout << "no managed server left running\n";
    return status;
}

// Describes the state without changing it. A missing install or a silent server is reported as
// text, and the exit code is still 0.
int status(int port) {
    // Reduced to yes or no, so the version printed next is the pinned one.
    bool installed = OllamaRuntime::installedVersion();
    std::cout << "install: " << (installed ? "managed " + std::string(quarn::OllamaPin::version) : "none")
              << "\n";
    std::cout << "executable: " << OllamaRuntime::executable().string() << "\n";
    std::string server;
    try {
        // Another program on the port is named as such, never asked for its version.
        quarn::OllamaServerOwner::check(quarn::CoreStore::root(), "127.0.0.1", port, false);
        auto version = clientFor(port).version();
        server = version ? *version + " on 127.0.0.1:" + std::to_string(port)
                         : "no answer on 127.0.0.1:" + std::to_string(port);
    } catch (const quarn::PortTakenError& taken) {
        server = taken.message;
    }
    std::cout << "server: " << server << "\n";
    auto pidFile = quarn::CoreStore::ollamaPidFile();
    std::cout << "pid file: " << pidFile.string();
    // The pid file ends in one of four notes: the id of the installed server, absent, readable but
    // matching no running installed server, or the reason why it cannot be read.
    if (auto pid = OllamaRuntime::recordedServer()) {
        std::cout << " (" << *pid << ", the installed server)";
    } else {
        std::error_code error;
        if (!std::filesystem::exists(pidFile, error)) {
            std::cout << " (absent)";
        } else {
            try {
                // Read only to learn whether it can be; the content is dropped, and a failure
                // supplies the message shown.
                quarn::readRegularFile(pidFile, quarn::FileLimit::tiny);
                std::cout << " (no installed server runs under that id)";
            } catch (const quarn::QuarnError& unreadable) {
                std::cout << " (" << unreadable.message << ")";
            }
        }
    }
    std::cout << "\n";
    for (const auto& record : OllamaRuntime::recordedServers()) {
        std::cout << "recorded server: pid " << record.pid << " on port " << record.port
                  << ", started by pid " << record.starterPID << " (" << record.starterProgram << ")"
                  << (record.starterIsAlive() ? "" : ", which is gone") << "\n";
    }
    return 0;
}

int ollamaRuntime(const Args& given) {
    Args args = given;
    // Taken out and checked before the action is known, so a bad --port is refused even for
    // install and stop, which do not use it.
    auto port = portArgument(args);
    if (!port) return usageError("--port takes a number from 1 to 65535");
    if (args.size() != 1) return usageError("usage: ollama-runtime [--port N] install|start|stop|status");
    const std::string& action = args[0];
    if (action == "install") return install();
    if (action == "start") return start(*port);
    if (action == "stop") return stop();
    if (action == "status") return status(*port);
    return usageError("unknown ollama-runtime action '" + action + "'");
}

Registration ollamaRuntimeRegistration(
    {"ollama-runtime", "ollama-runtime [--port N] install|start|stop|status",
     "installs the pinned model server into the core folder, runs it in the foreground (default port 11534) "
     "or holds the one that answers until Ctrl-C, stops what was left running, or shows the state",
     ollamaRuntime});

} // namespace
} // namespace quarnctl
