#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "QuarnAI/Models/FileLock.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/SystemErrorText.h"
#include "QuarnSupport/TaskGroup.h"
#include "VelCore/Catalog/Store/CatalogStore.h"

namespace vel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingPrefix = CatalogStore::stagingPrefix;

[[noreturn]] void throwInstallErrno(const char* what, const fs::path& path) {
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

fs::path stagingFolder(const fs::path& store) {
    return store / (std::string(kStagingPrefix) + quarn::SpeechText::randomUUID());
}

// Flushes a folder's entries (new names, renames) to disk.
void syncFolder(const fs::path& folder) {
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) throwInstallErrno("open", folder);
    int result = ::fsync(descriptor);
    int saved = errno;
    ::close(descriptor);
    errno = saved;
    if (result != 0) throwInstallErrno("fsync", folder);
}

// A new file in the staging folder, on disk before the switch can make it current.
void writeStagedFile(const fs::path& path, std::string_view bytes) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) throwInstallErrno("open", path);
    bool written = quarn::writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    int saved = errno;
    ::close(descriptor);
    errno = saved;
    if (!written) throwInstallErrno("write", path);
}

void syncFoldersBelow(const fs::path& top) {
    syncFolder(top);
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (entry.is_directory() && !entry.is_symlink()) syncFolder(entry.path());
    }
}

// Removes a folder and everything in it at scope end, ignoring failures.
class RemovedAtEnd {
  public:
    explicit RemovedAtEnd(fs::path path) : path_(std::move(path)) {}
    ~RemovedAtEnd() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

  private:
    fs::path path_;
};

// Puts the staged version at `final`. An existing folder of that name (a reinstall) is swapped with the
// staged one in one step, or, where the file system cannot swap, moved aside to `discard` first and put
// back when the new one cannot be moved in. The old content is never deleted before the new is in place.
void placeVersion(const fs::path& staging, const fs::path& final, const fs::path& discard) {
    std::error_code error;
    bool exists = fs::exists(fs::symlink_status(final, error));
    if (!exists) {
        if (::rename(staging.c_str(), final.c_str()) != 0) throwInstallErrno("rename", final);
        return;
    }
    if (fs::is_directory(fs::symlink_status(final, error))) {
        // The old content is then at `staging`, which the caller removes as well.
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final.c_str(), RENAME_EXCHANGE) == 0) return;
        if (errno != EINVAL && errno != ENOSYS) throwInstallErrno("rename", final);
    }
    if (::rename(final.c_str(), discard.c_str()) != 0) throwInstallErrno("rename", final);
    if (::rename(staging.c_str(), final.c_str()) != 0) {
        int saved = errno;
        ::rename(discard.c_str(), final.c_str());
        errno = saved;
        throwInstallErrno("rename", final);
    }
}

std::map<std::string, fs::path> knownContent(const std::optional<OpenCatalog>& current) {
    std::map<std::string, fs::path> known;
    if (!current) return known;
    for (const auto& file : current->manifest.files)
        known[file.sha256] = current->root / file.path;
    return known;
}

// The version an envelope in `versionFolder` names, without verifying it; empty when it names none.
std::string namedVersion(const fs::path& versionFolder) {
    auto stored = quarn::readRegularFileIfPossible(versionFolder / "manifest.json", 16 * 1024 * 1024);
    auto envelope = stored ? ManifestEnvelope::decode(*stored) : std::nullopt;
    auto manifest = envelope ? CatalogManifest::decode(envelope->manifest) : std::nullopt;
    return manifest ? manifest->version : std::string();
}

} // namespace

// Staging folders that an interrupted install left behind. Only called under the store's lock, so no
// other installer is using one. While the version `current` names has no folder of its own, a staging
// folder holding that version may be its only copy (the old folder moved aside and the process gone):
// that one is kept for the next open to put back.
void CatalogStore::removeStaleStaging(const std::string& current) const {
    std::error_code error;
    bool currentMissing = !current.empty() && !fs::is_directory(fs::symlink_status(folder / current, error));
    std::vector<fs::path> stale;
    for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        if (!entry->path().filename().string().starts_with(kStagingPrefix)) continue;
        if (currentMissing && namedVersion(entry->path()) == current) continue;
        stale.push_back(entry->path());
    }
    for (const auto& path : stale)
        fs::remove_all(path, error);
}

CatalogManifest CatalogStore::install(const ManifestEnvelope& envelope,
                                      const std::optional<std::string>& etag, const Fetch& fetch,
                                      const quarn::CancelToken& token) const {
    CatalogManifest manifest = verify(envelope);
    quarn::createFolders(folder);
    // Two installers would interleave their switches and clean-ups; they take turns instead.
    quarn::FileLock lock(folder / ".lock", token);
    // Opening first puts back a version an interrupted install left aside, before the sweep.
    auto known = knownContent(open());
    removeStaleStaging(currentName());

    std::map<std::string, std::string> obtained;
    std::vector<std::string> fetchList;
    std::set<std::string> planned;
    for (const auto& file : manifest.files) {
        if (!planned.insert(file.sha256).second) continue;
        if (auto source = known.find(file.sha256); source != known.end()) {
            auto bytes = quarn::readRegularFileIfPossible(source->second, static_cast<size_t>(maxFileBytes));
            if (bytes && sha256(*bytes) == file.sha256) {
                obtained[file.sha256] = std::move(*bytes);
                continue;
            }
        }
        fetchList.push_back(file.sha256);
    }

    fs::path staging = stagingFolder(folder);
    RemovedAtEnd stagingRemoval(staging);
    quarn::createFolders(staging / "root");

    {
        std::mutex mutex;
        quarn::TaskGroup fetches(maxConcurrentFetches);
        for (const auto& digest : fetchList) {
            fetches.add([&, digest] {
                std::string bytes = fetch(digest);
                // Nothing larger fits any file of the manifest; it would only hold memory until the
                // size test fails.
                if (static_cast<int64_t>(bytes.size()) > maxFileBytes) return;
                std::lock_guard guard(mutex);
                obtained[digest] = std::move(bytes);
            });
        }
        fetches.waitAll(token);
    }

    fs::path stagedRoot = staging / "root";
    for (const auto& file : manifest.files) {
        auto bytes = obtained.find(file.sha256);
        if (bytes == obtained.end() || static_cast<int64_t>(bytes->second.size()) != file.bytes ||
            sha256(bytes->second) != file.sha256)
            throw CatalogError::hashMismatch(file.path);
        fs::path target = stagedRoot / file.path;
        quarn::createFolders(target.parent_path());
        writeStagedFile(target, bytes->second);
    }
    writeStagedFile(staging / "manifest.json", envelope.encode());
    syncFoldersBelow(staging);

    std::string previous = currentName();
    fs::path discard = stagingFolder(folder);
    RemovedAtEnd discardRemoval(discard);
    placeVersion(staging, folder / manifest.version, discard);
    syncFolder(folder);
    quarn::writeAtomically(folder / "current", manifest.version);

    // The switch is done: a tag that cannot be stored only costs a full answer at the next exchange.
    if (etag) {
        try {
            quarn::writeAtomically(folder / "etag", manifest.version + "\n" + *etag);
        } catch (const std::exception& error) {
            report("version " + manifest.version +
                   " installed, but its entity tag was not stored: " + error.what());
            std::error_code ignored;
            fs::remove(folder / "etag", ignored);
        }
    } else {
        std::error_code ignored;
        fs::remove(folder / "etag", ignored);
    }

    std::error_code error;
    std::vector<fs::path> old;
    for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (name == manifest.version || name == previous || name.starts_with(".")) continue;
        if (entry->is_directory(error) && !entry->is_symlink(error)) old.push_back(entry->path());
    }
    if (!error) {
        for (const auto& path : old)
            fs::remove_all(path, error);
    }
    return manifest;
}

} // namespace vel
