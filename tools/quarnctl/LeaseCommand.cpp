/*
 * Takes, gives back or watches a lease on local models, printing each event as a short line that
 * another program can read. The option parser picks one of three actions, and each builds its
 * lease on a ThreadMainQueue thread and destroys it there, while the calling thread waits. The two
 * actions that may stay running block SIGINT and SIGTERM before they create the queue and later
 * collect the signal synchronously, so the cleanup runs as ordinary code and not in a signal
 * handler.
 */
#include <signal.h>
#include <unistd.h>

#include <future>
#include <iostream>
#include <memory>
#include <optional>

#include "Command.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Lease/LeaseFile.h"
#include "QuarnAI/Lease/LocalModelLease.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Subscription.h"

namespace quarnctl {
namespace {

using quarn::LeaseHolder;
using quarn::LocalModelLease;

const char* kLeaseUsage = "lease acquire --app ID [--name NAME] [--models A,B] [--base URL] [--hold] | "
                          "release --app ID [--pid PID] | watch --app ID [--name NAME] [--acquire A,B] "
                          "[--base URL]";

// "a,b,,c" in order, empty names dropped.
std::vector<std::string> leaseModelList(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    // Uses <= so that the position just past the last comma is still visited; the loop ends
    // because start becomes size + 1. For "a,,b" (size 4), start goes 0, 2, 3, 5: "a" is kept, the
    // empty name at 2 is skipped because comma equals start, and "b" runs to the end of the text.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) names.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// Joins the names with commas, {"a", "b"} giving "a,b". An empty list becomes "-", so that a
// printed line keeps its last field.
std::string joinedLeaseModels(const std::vector<std::string>& models) {
    std::string text;
    for (const auto& model : models)
        text += (text.empty() ? "" : ",") + model;
    return text.empty() ? "-" : text;
}

// One line for the current holder: the application, its process id and its models, such as "holder
// x 42 a,b", or "holder none". leaseWatch compares these lines to detect a change, so what is left
// out here is not reported as one.
std::string holderLine(const std::optional<LeaseHolder>& holder) {
    if (!holder) return "holder none";
    return "holder " + holder->app + " " + std::to_string(holder->pid) + " " +
           joinedLeaseModels(holder->models);
}

std::string lostToLine(const std::optional<LeaseHolder>& holder) {
    if (!holder) return "lostTo none";
    return "lostTo " + holder->app + ": " + LocalModelLease::lostMessage(*holder);
}

// What the three actions share. The application id has no default because leaseCommand refuses to
// go on without one; the name falls back to that id.
struct LeaseOptions {
    std::string app;
    std::string name;
    std::string base{quarn::OllamaClient::defaultBase};
};

// Blocks SIGINT and SIGTERM before any thread starts, so that only waitForLeaseSignal receives them.
sigset_t blockLeaseSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

void waitForLeaseSignal(const sigset_t& signals) {
    int received = 0;
    // sigwait returns an error number on failure, so anything but 0 means that no signal was taken
    // and the wait starts again. Which signal arrived is not looked at, as both end the command in
    // the same way.
    while (sigwait(&signals, &received) != 0) {
    }
}

// Prints each model the lease unloads before it goes.
LocalModelLease::Unload printingUnload(const std::string& base) {
    // The unload function is built once and kept inside the closure. std::endl flushes each line,
    // so a reader on a pipe sees the model names before the unloading starts.
    return [unload = LocalModelLease::unloadFromOllama(base)](const std::vector<std::string>& models) {
        for (const auto& model : models)
            std::cout << "unloading " << model << std::endl;
        unload(models);
    };
}

// Acquires on the queue and waits for the end of the unloading; false, having said why, when the lease
// could not be recorded.
bool acquireLeaseOn(quarn::ThreadMainQueue& queue, LocalModelLease& lease,
                    const std::vector<std::string>& models) {
    std::promise<void> acquired;
    // The callback refers to a local promise, which stays valid because this function does not go
    // on until the promise is set. The wait is outside sync so that the queue's thread stays free
    // in the meantime; for the same reason this function must not be called from that thread.
    queue.sync([&] { lease.acquire(models, [&] { acquired.set_value(); }); });
    acquired.get_future().wait();
    std::optional<std::string> failure;
    // The end of the acquisition does not say whether it succeeded, so the failure is fetched
    // separately, again on the queue's thread.
    queue.sync([&] { failure = lease.acquireFailure(); });
    if (failure) {
        std::cerr << "quarnctl: 로컬 모델 임대를 기록하지 못했다: " << *failure << "\n";
        return false;
    }
    std::cout << "acquired " << lease.appID() << " " << joinedLeaseModels(models) << std::endl;
    return true;
}

int leaseAcquire(const LeaseOptions& options, const std::vector<std::string>& models, bool hold) {
    // Must come before the queue is created: a new thread inherits the signal mask of its creator.
    // A thread that had SIGINT unblocked could receive it, and the default action would end the
    // process before release is called.
    sigset_t signals = blockLeaseSignals();
    quarn::ThreadMainQueue queue;
    std::unique_ptr<LocalModelLease> lease;
    queue.sync([&] {
        lease = std::make_unique<LocalModelLease>(options.app, options.name, ::getpid(),
                                                  quarn::CoreStore::leasesFile(),
                                                  printingUnload(options.base), queue);
    });
    if (!acquireLeaseOn(queue, *lease, models)) {
        // Destroyed on the queue's thread, where it was made. Left to the end of the function, the
        // unique_ptr would destroy it on the calling thread instead.
        queue.sync([&] { lease.reset(); });
        return 1;
    }
    // With --hold the lease is given back explicitly after a signal. Without it the command ends
    // right after the acquisition and does not call release.
    if (hold) {
        waitForLeaseSignal(signals);
        queue.sync([&] { lease->release(); });
        std::cout << "released" << std::endl;
    }
    queue.sync([&] { lease.reset(); });
    return 0;
}

int leaseRelease(const LeaseOptions& options, int32_t pid) {
    quarn::ThreadMainQueue queue;
    queue.sync([&] {
        // The lease is a local of the lambda, so it is made, released and destroyed in one step on
        // the queue's thread. The holder is read after the release, so the printed line shows the
        // state that the release left.
        LocalModelLease lease(options.app, options.name, pid, quarn::CoreStore::leasesFile(),
                              LocalModelLease::unloadFromOllama(options.base), queue);
        lease.release();
        std::cout << holderLine(lease.holder().get()) << std::endl;
    });
    return 0;
}

// Prints the lease as this application sees it, and each change, until SIGINT or SIGTERM; "ready" once it
// listens. With models to acquire it takes the lease first and gives it back at the end.
int leaseWatch(const LeaseOptions& options, const std::vector<std::string>& models) {
    sigset_t signals = blockLeaseSignals();
    quarn::ThreadMainQueue queue;
    std::unique_ptr<LocalModelLease> lease;
    std::vector<quarn::Subscription> subscriptions;
    auto lastHolder = std::make_shared<std::string>();
    auto lastLostTo = std::make_shared<std::string>();
    // Prints a line only when it differs from the last one of its kind. The remembered text starts
    // empty, so the first line gets through. The strings are shared pointers because the
    // subscriptions keep their own copies of them.
    auto printChange = [](const std::shared_ptr<std::string>& last, std::string line) {
        if (line == *last) return;
        *last = line;
        std::cout << line << std::endl;
    };
    queue.sync([&] {
        lease = std::make_unique<LocalModelLease>(options.app, options.name, ::getpid(),
                                                  quarn::CoreStore::leasesFile(),
                                                  printingUnload(options.base), queue);
        // Subscribing comes before startObserving, so that changes reported while observation
        // starts are not missed. The two direct prints afterwards show the initial state even if
        // no subscriber was called; if one was, printChange drops the repeated line.
        subscriptions.push_back(lease->holder().subscribe(
            [=](const std::optional<LeaseHolder>& holder) { printChange(lastHolder, holderLine(holder)); }));
        subscriptions.push_back(lease->lostTo().subscribe(
            [=](const std::optional<LeaseHolder>& holder) { printChange(lastLostTo, lostToLine(holder)); }));
        lease->startObserving();
        printChange(lastHolder, holderLine(lease->holder().get()));
        printChange(lastLostTo, lostToLine(lease->lostTo().get()));
    });
    if (!models.empty()) acquireLeaseOn(queue, *lease, models);
    std::cout << "ready" << std::endl;
    waitForLeaseSignal(signals);
    // The release happens while the subscriptions are still in place, so a change it reports can
    // still be printed. They are then dropped before the lease whose values they listen to.
    queue.sync([&] {
        if (!models.empty()) lease->release();
        subscriptions.clear();
        lease.reset();
    });
    return 0;
}

// The local-model lease between the applications that share the core folder.
int leaseCommand(const Args& arguments) {
    Args args = arguments;
    if (args.empty()) return usageError(kLeaseUsage);
    std::string action = args[0];
    args.erase(args.begin());
    LeaseOptions options;
    // Each option is taken out of args, so whatever is left once an action has taken its own
    // options is unknown and leads to the usage text. An option of another action, such as --hold
    // with watch, is refused in this way.
    auto app = takeOption(args, "--app");
    if (!app || app->empty()) return usageError(kLeaseUsage);
    options.app = *app;
    options.name = takeOption(args, "--name").value_or(*app);
    if (auto base = takeOption(args, "--base")) options.base = *base;

    if (action == "acquire") {
        auto models = leaseModelList(takeOption(args, "--models").value_or(""));
        bool hold = takeFlag(args, "--hold");
        if (!args.empty()) return usageError(kLeaseUsage);
        return leaseAcquire(options, models, hold);
    }
    if (action == "release") {
        // Without --pid the release is made under this command's own process id; the option puts
        // another process's id in its place.
        int32_t pid = ::getpid();
        if (auto text = takeOption(args, "--pid")) {
            try {
                pid = std::stoi(*text);
            } catch (const std::exception&) {
                return usageError("--pid needs a process id");
            }
        }
        if (!args.empty()) return usageError(kLeaseUsage);
        return leaseRelease(options, pid);
    }
    if (action == "watch") {
        auto models = leaseModelList(takeOption(args, "--acquire").value_or(""));
        if (!args.empty()) return usageError(kLeaseUsage);
        return leaseWatch(options, models);
    }
    return usageError(kLeaseUsage);
}

Registration
    leaseRegistration({"lease", kLeaseUsage,
                       "local-model lease in the core folder's state/leases.json: take it (unloading the "
                       "previous holder's other models), give it back, or watch it",
                       leaseCommand});

} // namespace
} // namespace quarnctl
