#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Store/CatalogClient.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "VelCore/Catalog/Store/CatalogSyncResult.h"

namespace vel {

// The application's catalog synchroniser: one exchange with the server on the build's track, repeated once
// on the base track when the server does not know a branch track, and two values for the screens. `run`
// blocks and may run on any thread (the application runs it as a task); the observables tell the main
// queue.
class CatalogSync {
  public:
    struct Settings {
        // The data root's "Catalog" folder.
        std::filesystem::path catalogFolder;
        // Ed25519 public keys, 32 raw bytes each.
        std::vector<std::string> catalogKeys;
        int64_t build = 0;
        // The build's branch slug; the track is then "branch:" followed by it.
        std::optional<std::string> branchSlug;
        // The track without a branch slug, and the one a branch track falls back to: "public" or "beta".
        std::string baseTrack = "public";
        std::string serverBase;
    };

    // The note shown when the server's catalog needs a newer build.
    static constexpr const char* updateNote = "새 카탈로그를 쓰려면 앱을 업데이트해야 합니다.";

    explicit CatalogSync(Settings settings, quarn::MainQueue& queue = quarn::MainQueue::shared());
    CatalogSync(const CatalogSync&) = delete;
    CatalogSync& operator=(const CatalogSync&) = delete;

    // The running application's settings: the store in the data root, the built-in key, build number,
    // branch slug and server.
    static Settings applicationSettings();

    CatalogStore catalogStore() const;
    const std::string& track() const { return track_; }
    const CatalogClient& client() const { return client_; }

    // One run; publishes `catalogWaiting`, `catalogNote` and `checking`. Throws only CancellationError.
    CatalogSyncResult run();
    // The application adopted the newly installed version.
    void catalogApplied();

    // A newly installed version waits to be adopted.
    quarn::Observable<bool> catalogWaiting;
    quarn::Observable<std::optional<std::string>> catalogNote;
    // True while a run is under way.
    quarn::Observable<bool> checking;

  private:
    Settings settings_;
    std::string track_;
    CatalogClient client_;
};

} // namespace vel
