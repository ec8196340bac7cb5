/*
 * Runs the application model without windows and prints its fields as text lines. The calling
 * thread blocks the ending signals, has the queue's thread build the model and subscribe to its
 * fields, then sleeps until a signal or the time limit. Each field goes through a small text
 * function; the resulting text is what gets printed and also what later deliveries are compared
 * with. Teardown goes back to the queue, so the model is created and released on the same thread.
 */
#include <signal.h>
#include <time.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "Command.h"
#include "Dravik/Model/App/AppModel.h"
#include "QuarnSupport/Format.h"
#include "VelCore/Catalog/Store/CatalogSync.h"

namespace dravikctl {
namespace {

const std::string appUsage = "app watch [--seconds N]";

// The exact count stands beside the rounded one, so a change too small to alter the rounded text
// still gives a new line.
std::string bytesText(int64_t bytes) {
    return std::to_string(bytes) + " (" + quarn::Format::gib(bytes) + ")";
}

// A new session with the same root and the same counts gives the same text, so watchField prints
// nothing for it.
std::string sessionText(const std::shared_ptr<vel::VelSession>& session) {
    if (!session) return "none";
    const auto& catalog = session->catalog();
    return "adopted " + catalog.root().string() + " (packages " + std::to_string(catalog.packages.size()) +
           ", scenarios " + std::to_string(catalog.scenarios.size()) + ")";
}

std::string loadedText(const std::vector<quarn::OllamaLoaded>& loaded) {
    if (loaded.empty()) return "none";
    std::string text;
    for (const auto& model : loaded) {
        if (!text.empty()) text += ", ";
        text += model.name + " " + quarn::Format::size(model.sizeVRAM);
    }
    return text;
}

std::string selectionText(const std::optional<dravik::SidebarItem>& selection) {
    if (!selection) return "none";
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new kind; the return below covers a value outside the listed ones.
    switch (selection->kind) {
    case dravik::SidebarItem::Kind::home:
        return "home";
    case dravik::SidebarItem::Kind::package:
        return "package " + selection->packageID;
    case dravik::SidebarItem::Kind::storage:
        return "storage";
    }
    return "none";
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

// Prints one line on the model's queue.
void line(const std::string& field, const std::string& value) {
    // endl flushes, so a reader behind a pipe gets each line while the program is still running.
    std::cout << field << ": " << withoutControlCharacters(value) << std::endl;
}

// Prints the field now and after every change; a delivery that repeats the last line printed is left out.
template <typename T>
void watchField(std::vector<quarn::Subscription>& subscriptions, const quarn::Observable<T>& observable,
                const std::string& field, std::function<std::string(const T&)> text) {
    // The callback outlives this call, so the last text is held by a shared pointer, which copies
    // of the callback share too.
    auto last = std::make_shared<std::string>(text(observable.get()));
    line(field, *last);
    subscriptions.push_back(observable.subscribe([field, text, last](const T& value) {
        auto now = text(value);
        // Texts are compared, not values: T needs no equality operator, and two runs replaced by
        // two others print nothing, since "2" equals "2".
        if (now == *last) return;
        *last = now;
        line(field, now);
    }));
}

// The application model on a thread of its own, every field printed at start and on each change, until the
// time is up or the program is interrupted. The tool does not start the update checker.
int watch(Args args) {
    auto secondsText = takeOption(args, "--seconds");
    if (!args.empty()) return usageError("usage: dravikctl " + appUsage);
    std::optional<double> seconds;
    if (secondsText) {
        char* end = nullptr;
        double value = std::strtod(secondsText->c_str(), &end);
        // strtod stops at the first character it can't use, so "5s" leaves end on the "s". Empty
        // text leaves end on the terminator and needs its own test; isfinite refuses "inf", "nan"
        // and an overflowing "1e999". Zero is accepted.
        if (secondsText->empty() || *end != '\0' || !std::isfinite(value) || value < 0)
            return usageError("--seconds: not a number of seconds: " + *secondsText);
        seconds = value;
    }

    // Blocked before any thread starts, so that only the wait below takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads inherit the mask of the thread that creates them. A signal that arrives during
    // start-up stays pending until the wait takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto queue = std::make_shared<quarn::ThreadMainQueue>();
    quarn::MainQueue::setShared(queue);
    std::shared_ptr<dravik::AppModel> model;
    std::vector<quarn::Subscription> subscriptions;
    queue->sync([&] {
        auto services = dravik::AppServices::standard();
        services.startUpdater = [](std::function<bool()>, auto) {};
        model = dravik::AppModel::create(std::move(services), *queue);
        // The order of these calls is the order of the opening lines. T is spelled out because it
        // can't be deduced from a lambda passed for a std::function.
        watchField<std::shared_ptr<vel::VelSession>>(subscriptions, model->session(), "session", sessionText);
        watchField<std::optional<std::string>>(subscriptions, model->loadError(), "loadError",
                                               [](const auto& text) { return text.value_or("none"); });
        watchField<std::optional<vel::CatalogStore::Refusal>>(
            subscriptions, model->catalogRefusal(), "catalogRefusal", [](const auto& refusal) {
                return refusal ? refusal->version + ": " + refusal->reason : std::string("none");
            });
        watchField<std::optional<dravik::SidebarItem>>(subscriptions, model->selection(), "selection",
                                                       selectionText);
        watchField<dravik::AppModel::Runs>(subscriptions, model->runs(), "runs",
                                           [](const auto& runs) { return std::to_string(runs.size()); });
        watchField<bool>(subscriptions, model->online(), "online", flag);
        watchField<int64_t>(subscriptions, model->memoryUsed(), "memoryUsed", bytesText);
        watchField<int64_t>(subscriptions, model->swapUsed(), "swapUsed", bytesText);
        watchField<std::vector<quarn::OllamaLoaded>>(subscriptions, model->loaded(), "loaded", loadedText);
        watchField<bool>(subscriptions, model->refreshing(), "refreshing", flag);
        watchField<bool>(subscriptions, model->critical(), "critical", flag);
        watchField<bool>(subscriptions, model->syncing(), "syncing", flag);
        watchField<std::optional<std::string>>(subscriptions, model->catalogSync().catalogNote, "catalogNote",
                                               [](const auto& text) { return text.value_or("none"); });
        line("busy", flag(model->isBusy()));
    });

    if (seconds) {
        // 2.5 becomes 2 seconds and 500000000 nanoseconds; the fraction is below one, as tv_nsec
        // has to stay under 1e9. With 0 the wait only looks for a signal already pending. Its
        // result is not used: a signal and the end of the time lead to the same teardown.
        timespec limit{};
        limit.tv_sec = static_cast<time_t>(*seconds);
        limit.tv_nsec = static_cast<long>((*seconds - std::floor(*seconds)) * 1e9);
        sigtimedwait(&signals, nullptr, &limit);
    } else {
        int received = 0;
        sigwait(&signals, &received);
    }

    // The subscriptions go first, so that changes made by shutdown() are not printed; the model is
    // released only after it has shut down.
    queue->sync([&] {
        subscriptions.clear();
        model->shutdown();
        model.reset();
    });
    return 0;
}

int app(const Args& args) {
    if (args.empty() || args[0] != "watch") return usageError("usage: dravikctl " + appUsage);
    return watch(Args(args.begin() + 1, args.end()));
}

// Constructed before main runs, which is how the command gets known. appUsage has to stay above
// it: objects in one file are initialised in the order of their definitions.
Registration appRegistration({"app", appUsage,
                              "watch: the application model without windows (catalog adoption, network, "
                              "memory, loaded models), each field printed at start and on every change; "
                              "for N seconds or until interrupted",
                              app});

} // namespace
} // namespace dravikctl
