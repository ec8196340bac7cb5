#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "VelCore/Catalog/Store/CatalogError.h"
#include "VelCore/Catalog/Store/CatalogManifest.h"
#include "VelCore/Catalog/Store/CatalogSyncResult.h"

namespace vel {

class CatalogClient;

// An installed, fully verified catalog version.
struct OpenCatalog {
    // The version's content folder, F/V/root.
    std::filesystem::path root;
    CatalogManifest manifest;

    bool operator==(const OpenCatalog&) const = default;
};

// Whether `path` may name a file of a catalog: not empty, not absolute, no "\" or NUL, and no empty, "."
// or ".." component.
bool isSafeRelativePath(std::string_view path);

// The installed catalog versions in one folder F: "current" names the version in use, "etag" the entity
// tag the server gave for it, F/V holds version V ("manifest.json", the files under "root/"). The folder
// is the state; the value only says where it is and whom to trust. Installs take turns through an flock
// on F/.lock, so any thread or program may use a store.
class CatalogStore {
  public:
    static constexpr int64_t supportedSchema = 1;
    static constexpr int64_t maxFileBytes = 8'388'608;
    static constexpr int64_t maxTotalBytes = 67'108'864;
    static constexpr size_t maxConcurrentFetches = 6;

    // Called with a file's sha256 text from up to six threads at once; returns the file's bytes or throws.
    using Fetch = std::function<std::string(const std::string& sha256)>;
    // Where failures that do not fail an install are reported (one line each).
    using Log = std::function<void(const std::string& line)>;

    CatalogStore(std::filesystem::path folder, std::vector<std::string> keys, int64_t appBuild)
        : folder(std::move(folder)), keys(std::move(keys)), appBuild(appBuild) {}

    // The manifest inside `envelope` once its signature, schema, build, version name and file list pass,
    // tested in that order; the first failure is thrown as CatalogError. Reads no file.
    CatalogManifest verify(const ManifestEnvelope& envelope) const;
    // The same for an envelope asked for on `track`: its signed track must be that one (otherTrack), since a
    // signature alone does not say which track a manifest was published for.
    CatalogManifest verify(const ManifestEnvelope& envelope, const std::string& track) const;

    // SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
    static std::string sha256(std::string_view bytes);

    // Staging folders of installs ("F/.tmp-…").
    static constexpr std::string_view stagingPrefix = ".tmp-";

    // The current version, verified again in full (signature, every file's size and digest, and no file
    // that the manifest does not list); nothing on any failure, which is reported to `log` with the
    // version and the reason. Reads and hashes every file. When the current version's folder is missing
    // and a staging folder holds a complete copy of it (an install stopped between its two moves), that
    // copy is first moved back into place.
    std::optional<OpenCatalog> open() const;
    std::optional<OpenCatalog> openVersion(const std::string& name) const;

    // Why the version "current" names was not used: its name and the reason, a CatalogError's text.
    struct Refusal {
        std::string version;
        std::string reason;
        bool operator==(const Refusal&) const = default;
    };
    // What open() found: the current version, or why the version "current" names was refused; neither
    // when no version is current.
    struct Opened {
        std::optional<OpenCatalog> catalog;
        std::optional<Refusal> refusal;
    };
    Opened openCurrent() const;
    // The version "current" names, trimmed; empty when there is none.
    std::string currentName() const;
    // The stored entity tag of `catalog`'s version, or nothing.
    std::optional<std::string> etag(const OpenCatalog& catalog) const;

    // Installs the version of `envelope` and makes it current, whatever the order of the two versions (an
    // explicit install may go back; a sync never does): content the current version holds is
    // reused by digest, the rest is fetched (at most six at once) into a staging folder, which then takes
    // the version's place; `current` is replaced last. Keeps the new and the previous version. Throws
    // CatalogError (verification, hashMismatch), the fetch's own error or a file-system error; a failure
    // before the switch leaves the store as it was.
    CatalogManifest install(const ManifestEnvelope& envelope, const std::optional<std::string>& etag,
                            const Fetch& fetch,
                            const quarn::CancelToken& token = quarn::CancelToken::current()) const;

    // One exchange with the server for `track`: asks for the manifest with the stored entity tag, installs
    // a new version. The manifest must be signed for `track`, and a version older than the current one
    // (CatalogVersion) is never installed. Every failure becomes a result. Throws only CancellationError.
    CatalogSyncResult sync(const CatalogClient& client, const std::string& track) const;

    std::filesystem::path folder;
    // Ed25519 public keys, 32 raw bytes each, tried in order.
    std::vector<std::string> keys;
    int64_t appBuild;
    // Standard error when not set.
    Log log{};

  private:
    void report(const std::string& line) const;
    // The version `name` opened, or why not; the reason also goes to the log.
    Opened openNamed(const std::string& name) const;
    // The version `name` as it lies in `versionFolder`, verified in full; throws CatalogError otherwise.
    OpenCatalog verifiedCopy(const std::filesystem::path& versionFolder, const std::string& name) const;
    // Moves a staging folder holding a verified copy of `name` to F/name when that is missing.
    bool restoreVersion(const std::string& name) const;
    void removeStaleStaging(const std::string& current) const;
};

} // namespace vel
