/*
 * Keeps one process's picture of who holds the lease and changes the lease file on its behalf. The
 * public methods forward to a shared State, which reads or writes through LeaseFile and then
 * publishes to two observables, `holder` and `lostTo`. A takeover writes the file first, unloads
 * the previous holder's models on a worker if needed, and only then publishes and notifies.
 * Callbacks that may run later hold State weakly, so they do nothing once the lease object is
 * gone. `wasHolder` links the operations: it decides whether another holder counts as a loss.
 */
#include "QuarnAI/Lease/LocalModelLease.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "QuarnAI/Core/SystemNotification.h"
#include "QuarnAI/Lease/LeaseFile.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/Task.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// Publishes only changes, so that observers hear of each change once.
void publish(Observable<std::optional<LeaseHolder>>& observable, const std::optional<LeaseHolder>& value) {
    if (observable.get() != value) observable.set(value);
}

// The previous holder's models that the new holder does not use, in the previous holder's order.
std::vector<std::string> modelsToDrop(const LeaseHolder& previous, const std::vector<std::string>& kept) {
    // With previous models a, b, a and kept b the result is just a: b is still in use, and the
    // repeated a is listed once, so it is unloaded once.
    std::vector<std::string> drop;
    for (const auto& model : previous.models) {
        bool keptModel = std::find(kept.begin(), kept.end(), model) != kept.end();
        bool listed = std::find(drop.begin(), drop.end(), model) != drop.end();
        if (!keptModel && !listed) drop.push_back(model);
    }
    return drop;
}

} // namespace

// Lives in a shared_ptr because the notification and unloading callbacks need weak_from_this() to
// find out whether it still exists.
struct LocalModelLease::State : std::enable_shared_from_this<State> {
    // Members are initialised in declaration order, so `file` must stay declared before
    // `notification`. The folder is taken from this->file because the parameter of the same name
    // has already been moved from.
    State(std::string appID, std::string appName, int32_t pid, fs::path file, Unload unload, MainQueue& queue)
        : appID(std::move(appID)), appName(std::move(appName)), pid(pid), file(std::move(file)),
          unload(std::move(unload)), queue(queue), notification(this->file.parent_path(), notificationName()),
          holder(std::nullopt, queue), lostTo(std::nullopt, queue) {}

    void requireMain(const char* where) const { requireMainThread(queue, where); }

    bool isThisProcess(const LeaseHolder& other) const { return other.isSameProcess(appID, pid); }

    void refresh() {
        requireMain("LocalModelLease::refresh");
        auto current = LeaseFile::read(file);
        // An entry left by a process that ended without releasing counts as no holder, here only
        // in memory: the file itself is not changed by a refresh.
        if (current && !current->isAlive()) current.reset();
        publish(holder, current);
        if (current && !isThisProcess(*current)) {
            // Another holder is a loss only if this process held the lease before. `wasHolder`
            // stays true here, so if B takes the lease and later C does, `lostTo` moves from B to
            // C; a process that never held it sees only `holder` change.
            publish(lostTo, wasHolder ? current : std::nullopt);
            return;
        }
        if (current) wasHolder = true;
        publish(lostTo, std::nullopt);
    }

    void startObserving() {
        requireMain("LocalModelLease::startObserving");
        // Runs on every call, also when already observing, so the observables are current even if
        // the subscription below cannot be made.
        refresh();
        if (observing) return;
        try {
            // State owns the observation, so a strong pointer captured here would form a cycle and
            // keep both alive for good.
            observation = notification.observe(queue, [weak = weak_from_this()] {
                auto self = weak.lock();
                if (!self) return;
                self->requireMain("LocalModelLease notification");
                self->refresh();
            });
            observing = true;
        } catch (const std::system_error&) {
            // Without inotify the lease still works; it only hears of others' changes at the next refresh.
        }
    }

    // The last step of a successful takeover, reached directly or after the unloading. The own
    // observables are set before the notification, so the refresh it triggers in this process
    // normally finds nothing new to publish.
    void finishAcquire(const LeaseHolder& me) {
        wasHolder = true;
        publish(holder, me);
        publish(lostTo, std::nullopt);
        LeaseFile::notify(file);
    }

    void acquire(std::vector<std::string> models, std::function<void()> done) {
        requireMain("LocalModelLease::acquire");
        // Cut to whole seconds because that is what the file keeps. With a finer time, the record
        // read back would differ from the published one and the next refresh would publish it
        // again.
        LeaseHolder me{appID, appName, pid, std::move(models),
                       std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
        // The current holder is ignored: acquiring always takes over. It comes back as `previous`,
        // read in the same step as the write, and decides what has to be unloaded.
        auto [previous, failure] =
            LeaseFile::write(file, [&](const std::optional<LeaseHolder>&) { return me; });
        // Assigned on every attempt, so a success also clears the reason left by an earlier
        // failure.
        acquireFailure = failure;
        // A lease that could not be recorded is no lease: nothing of the others is unloaded, nobody is told.
        if (failure) {
            if (done) done();
            return;
        }
        std::vector<std::string> drop;
        // Nothing is unloaded for an own earlier entry, nor for a holder whose process has ended.
        if (previous && !isThisProcess(*previous) && previous->isAlive())
            drop = modelsToDrop(*previous, me.models);
        // With nothing to unload everything happens within this call, so `done` runs before
        // acquire() returns.
        if (drop.empty()) {
            finishAcquire(me);
            if (done) done();
            return;
        }
        // The file names this application while the others' models go; the notification waits for that.
        auto unloading = Task<void>::run([unload = unload, drop = std::move(drop)] {
            try {
                unload(drop);
            } catch (...) {
                // The callback's own business; the lease is taken in any case.
            }
        });
        // Back on the main queue, where the observables must be set. Until this runs, `holder` is
        // not changed by the takeover itself, although the file already names this process.
        unloading.then(queue, [weak = weak_from_this(), me, done = std::move(done)](Outcome<void>) {
            auto self = weak.lock();
            if (!self) return;
            self->finishAcquire(me);
            if (done) done();
        });
    }

    void release() {
        requireMain("LocalModelLease::release");
        // Returning `current` writes another application's entry back as it was, so a release that
        // comes after a takeover does not remove the new holder.
        LeaseFile::update(file, [&](const std::optional<LeaseHolder>& current) -> std::optional<LeaseHolder> {
            if (current && isThisProcess(*current)) return std::nullopt;
            return current;
        });
        // Cleared first: after a voluntary release, whoever holds the lease next has not taken it
        // from this process, and later refreshes leave `lostTo` absent.
        wasHolder = false;
        publish(lostTo, std::nullopt);
        publish(holder, LeaseFile::read(file));
        LeaseFile::notify(file);
    }

    const std::string appID;
    const std::string appName;
    const int32_t pid;
    const fs::path file;
    const Unload unload;
    MainQueue& queue;
    const SystemNotification notification;
    Observable<std::optional<LeaseHolder>> holder;
    Observable<std::optional<LeaseHolder>> lostTo;
    bool wasHolder = false;
    bool observing = false;
    std::optional<std::string> acquireFailure;
    std::unique_ptr<SystemNotification::Observation> observation;
};

std::string LocalModelLease::notificationName() {
    return LeaseFile::notificationName();
}

std::string LocalModelLease::lostMessage(const LeaseHolder& holder) {
    return holder.name +
           " 앱이 로컬 모델을 가져갔어요. 이 앱의 로컬 모델은 지금 쓸 수 없어요. 다시 시작하면 되찾아 와요.";
}

LocalModelLease::Unload LocalModelLease::unloadFromOllama() {
    return unloadFromOllama(std::string(OllamaClient::defaultBase));
}

LocalModelLease::Unload LocalModelLease::unloadFromOllama(std::string base) {
    // Made now: it speaks only to the servers of the core folder in force here, whichever thread unloads.
    return [client = OllamaClient(std::move(base))](const std::vector<std::string>& models) {
        for (const auto& model : models) {
            try {
                client.unload(model);
            } catch (...) {
                // The next model may still go.
            }
        }
    };
}

// Reads nothing from the file: `holder` stays absent until the first refresh(), startObserving()
// or acquire().
LocalModelLease::LocalModelLease(std::string appID, std::string appName, int32_t pid, fs::path file,
                                 Unload unload, MainQueue& queue)
    : state_(std::make_shared<State>(std::move(appID), std::move(appName), pid, std::move(file),
                                     std::move(unload), queue)) {
    state_->requireMain("LocalModelLease");
}

// Does not release the lease: the entry stays in the file, so call release() first if this process
// goes on running without it.
LocalModelLease::~LocalModelLease() = default;

const std::string& LocalModelLease::appID() const {
    return state_->appID;
}
const std::string& LocalModelLease::appName() const {
    return state_->appName;
}
int32_t LocalModelLease::pid() const {
    return state_->pid;
}
const fs::path& LocalModelLease::file() const {
    return state_->file;
}
Observable<std::optional<LeaseHolder>>& LocalModelLease::holder() {
    return state_->holder;
}
Observable<std::optional<LeaseHolder>>& LocalModelLease::lostTo() {
    return state_->lostTo;
}
bool LocalModelLease::wasHolder() const {
    return state_->wasHolder;
}
const std::optional<std::string>& LocalModelLease::acquireFailure() const {
    return state_->acquireFailure;
}
bool LocalModelLease::isObserving() const {
    return state_->observing;
}

void LocalModelLease::startObserving() {
    state_->startObserving();
}
void LocalModelLease::refresh() {
    state_->refresh();
}
void LocalModelLease::acquire(std::vector<std::string> models, std::function<void()> done) {
    state_->acquire(std::move(models), std::move(done));
}
void LocalModelLease::release() {
    state_->release();
}

} // namespace quarn
