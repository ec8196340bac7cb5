#include "VelCore/Catalog/Store/CatalogStore.h"

#include <iostream>
#include <set>
#include <system_error>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"

namespace vel {

namespace fs = std::filesystem;

namespace {

// An envelope holds a manifest of thousands of entries at most; 16 MiB is far beyond any real one.
constexpr size_t kMaxEnvelopeBytes = 16 * 1024 * 1024;
constexpr size_t kMaxPointerBytes = 64 * 1024;

std::string trimmedLine(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(blanks);
    return std::string(text.substr(start, end - start + 1));
}

bool isRealFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error)) && !error;
}

// Loading reads every ".json" file it finds and the flows read pictures and voices by name, so a version
// is usable only when its folder holds nothing but the listed files: no other file, no link, no FIFO.
// Throws CatalogError naming the first entry that is not one of them.
void requireOnlyListedFiles(const fs::path& root, const std::set<std::string, std::less<>>& listed) {
    std::error_code error;
    fs::recursive_directory_iterator entry(root, fs::directory_options::none, error);
    if (error) throw CatalogError::badManifest("읽을 수 없는 폴더 (" + root.string() + ")");
    for (; entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (error) break;
        auto status = entry->symlink_status(error);
        if (error) break;
        if (fs::is_directory(status)) continue;
        std::string path = entry->path().lexically_relative(root).generic_string();
        if (!fs::is_regular_file(status) || !listed.contains(path))
            throw CatalogError::badManifest("목록에 없는 항목 (" + path + ")");
    }
    if (error) throw CatalogError::badManifest("읽을 수 없는 폴더 (" + root.string() + ")");
}

bool isStagingName(const std::string& name) {
    return name.starts_with(CatalogStore::stagingPrefix);
}

} // namespace

std::string CatalogStore::currentName() const {
    auto text = quarn::readRegularFileIfPossible(folder / "current", kMaxPointerBytes);
    if (!text) return {};
    return trimmedLine(*text);
}

OpenCatalog CatalogStore::verifiedCopy(const fs::path& versionFolder, const std::string& name) const {
    fs::path root = versionFolder / "root";
    if (!isRealFolder(versionFolder) || !isRealFolder(root))
        throw CatalogError::badManifest("버전 폴더 없음 (" + versionFolder.string() + ")");
    auto stored = quarn::readRegularFileIfPossible(versionFolder / "manifest.json", kMaxEnvelopeBytes);
    auto envelope = stored ? ManifestEnvelope::decode(*stored) : std::nullopt;
    if (!envelope)
        throw CatalogError::badManifest("봉투 형식 (" + (versionFolder / "manifest.json").string() + ")");
    CatalogManifest manifest = verify(*envelope);
    if (manifest.version != name)
        throw CatalogError::badManifest("폴더 " + name + "의 버전 " + manifest.version);

    std::set<std::string, std::less<>> listed;
    for (const auto& file : manifest.files) {
        auto bytes = quarn::readRegularFileIfPossible(root / file.path, static_cast<size_t>(file.bytes));
        if (!bytes || static_cast<int64_t>(bytes->size()) != file.bytes || sha256(*bytes) != file.sha256)
            throw CatalogError::hashMismatch(file.path);
        listed.insert(file.path);
    }
    requireOnlyListedFiles(root, listed);
    return OpenCatalog{root, std::move(manifest)};
}

bool CatalogStore::restoreVersion(const std::string& name) const {
    if (name.empty() || isStagingName(name) || name.find('/') != std::string::npos) return false;
    std::error_code error;
    if (fs::exists(fs::symlink_status(folder / name, error))) return false;
    for (fs::directory_iterator entry(folder, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        if (!isStagingName(entry->path().filename().string())) continue;
        try {
            verifiedCopy(entry->path(), name);
        } catch (const std::exception&) {
            continue;
        }
        // A rename never replaces a folder that holds something, so a version put in place meanwhile stays.
        if (::rename(entry->path().c_str(), (folder / name).c_str()) == 0) {
            report("version " + name + " restored from " + entry->path().filename().string());
            return true;
        }
        return false;
    }
    return false;
}

void CatalogStore::report(const std::string& line) const {
    if (log) {
        log(line);
        return;
    }
    std::cerr << "catalog store " << folder.string() << ": " << line << "\n";
}

std::optional<OpenCatalog> CatalogStore::open() const {
    return openCurrent().catalog;
}

CatalogStore::Opened CatalogStore::openCurrent() const {
    std::string name = currentName();
    if (name.empty()) return {};
    // An install that died between moving the old folder aside and moving the new one in left the only
    // complete copy in a staging folder: it goes back to its place.
    if (name.find('/') == std::string::npos) restoreVersion(name);
    return openNamed(name);
}

std::optional<OpenCatalog> CatalogStore::openVersion(const std::string& name) const {
    return openNamed(name).catalog;
}

CatalogStore::Opened CatalogStore::openNamed(const std::string& name) const {
    try {
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos || isStagingName(name))
            throw CatalogError::badManifest("version");
        return {verifiedCopy(folder / name, name), std::nullopt};
    } catch (const std::exception& error) {
        const std::string reason = quarn::QuarnError::describe(error);
        // Without this line a dropped version would only show as a catalog that never arrives.
        report("version " + name + " not used: " + reason);
        return {std::nullopt, Refusal{name, reason}};
    }
}

std::optional<std::string> CatalogStore::etag(const OpenCatalog& catalog) const {
    auto text = quarn::readRegularFileIfPossible(folder / "etag", kMaxPointerBytes);
    if (!text) return std::nullopt;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        if (end > start) pieces.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() != 2 || pieces[0] != catalog.manifest.version) return std::nullopt;
    return pieces[1];
}

std::string CatalogSyncResult::describe() const {
    switch (kind) {
    case Kind::installed:
        return "installed " + text;
    case Kind::appTooOld:
        return "appTooOld " + std::to_string(number);
    case Kind::unsupportedSchema:
        return "unsupportedSchema " + std::to_string(number);
    case Kind::refused:
        return "refused: " + text;
    case Kind::offline:
        return "offline: " + text;
    case Kind::failed:
        return "failed: " + text;
    case Kind::upToDate:
        return "upToDate";
    }
    return "upToDate";
}

} // namespace vel
