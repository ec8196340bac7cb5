#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Lease/LeaseHolder.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"

namespace quarn {

// This application's view of the local-model lease: the sibling applications share one model server and
// pass its memory around. The application about to use local models acquires the lease, unloads the
// previous holder's models it does not use itself and tells the others; an application that held the
// lease and lost it shows who took it (`lostTo`).
//
// Lives on the main thread of `queue`: every member is called there, and the observables publish there.
// File work (the wait for the file lock included, at most LeaseFile::lockWait) runs on the calling thread;
// only the unloading runs on a worker. No operation throws; a lease that could not be recorded is told by
// `acquireFailure()`.
class LocalModelLease {
  public:
    // Makes the shared server drop the given models from memory; runs on a worker thread and absorbs its
    // own failures.
    using Unload = std::function<void(const std::vector<std::string>& models)>;

    static constexpr std::string_view resourceKey = "local-models";

    // The notification every sharing application posts after a change of the lease file: the core
    // identifier followed by ".leases".
    static std::string notificationName();
    // The banner text about the application that took the lease.
    static std::string lostMessage(const LeaseHolder& holder);
    // Unloads each name in turn through a model-server client on its default address, or on `base`; a
    // name that fails is passed over.
    static Unload unloadFromOllama();
    static Unload unloadFromOllama(std::string base);

    LocalModelLease(std::string appID, std::string appName, int32_t pid, std::filesystem::path file,
                    Unload unload = unloadFromOllama(), MainQueue& queue = MainQueue::shared());
    ~LocalModelLease();
    LocalModelLease(const LocalModelLease&) = delete;
    LocalModelLease& operator=(const LocalModelLease&) = delete;

    const std::string& appID() const;
    const std::string& appName() const;
    int32_t pid() const;
    const std::filesystem::path& file() const;

    // The holder the file names as last read (one whose process has ended counts as none), or this
    // application's own record after acquire().
    Observable<std::optional<LeaseHolder>>& holder();
    // The application that took the lease from this one; absent while this one holds it or never held it.
    Observable<std::optional<LeaseHolder>>& lostTo();
    // This process held the lease since it last released it.
    bool wasHolder() const;
    bool isObserving() const;

    // Refreshes now; the first time, also starts refreshing after every notification.
    void startObserving();
    // Reads the file again and publishes what it names.
    void refresh();
    // Makes this application the holder with `models`, unloads the models of a live previous holder that
    // are not among them, then publishes and notifies. `done` runs on the main thread after that, unless
    // the lease was destroyed meanwhile. When the lease file cannot be written there is no lease: nothing
    // is unloaded, published or notified, `acquireFailure()` says why, and `done` runs at once.
    void acquire(std::vector<std::string> models, std::function<void()> done = nullptr);
    // Why the last acquire() left this application without the lease (the file and the cause); absent when
    // it took the lease.
    const std::optional<std::string>& acquireFailure() const;
    // Removes this process's entry, if the file still names it, and notifies.
    void release();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace quarn
