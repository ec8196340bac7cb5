#include "VelCore/Catalog/Store/CatalogStore.h"

#include <iostream>
#include <set>
#include <system_error>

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
bool holdsOnlyListedFiles(const fs::path& root, const std::set<std::string, std::less<>>& listed) {
    std::error_code error;
    fs::recursive_directory_iterator entry(root, fs::directory_options::none, error);
    if (error) return false;
    for (; entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (error) return false;
        auto status = entry->symlink_status(error);
        if (error) return false;
        if (fs::is_directory(status)) continue;
        if (!fs::is_regular_file(status)) return false;
        if (!listed.contains(entry->path().lexically_relative(root).generic_string())) return false;
    }
    return !error;
}

} // namespace

void CatalogStore::report(const std::string& line) const {
    if (log) {
        log(line);
        return;
    }
    std::cerr << "catalog store " << folder.string() << ": " << line << "\n";
}

std::optional<OpenCatalog> CatalogStore::open() const {
    auto text = quarn::readRegularFileIfPossible(folder / "current", kMaxPointerBytes);
    if (!text) return std::nullopt;
    std::string name = trimmedLine(*text);
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    return openVersion(name);
}

std::optional<OpenCatalog> CatalogStore::openVersion(const std::string& name) const {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path versionFolder = folder / name;
    fs::path root = versionFolder / "root";
    if (!isRealFolder(versionFolder) || !isRealFolder(root)) return std::nullopt;

    auto stored = quarn::readRegularFileIfPossible(versionFolder / "manifest.json", kMaxEnvelopeBytes);
    if (!stored) return std::nullopt;
    auto envelope = ManifestEnvelope::decode(*stored);
    if (!envelope) return std::nullopt;
    CatalogManifest manifest;
    try {
        manifest = verify(*envelope);
    } catch (const CatalogError&) {
        return std::nullopt;
    }
    if (manifest.version != name) return std::nullopt;

    std::set<std::string, std::less<>> listed;
    for (const auto& file : manifest.files) {
        auto bytes = quarn::readRegularFileIfPossible(root / file.path, static_cast<size_t>(file.bytes));
        if (!bytes || static_cast<int64_t>(bytes->size()) != file.bytes || sha256(*bytes) != file.sha256)
            return std::nullopt;
        listed.insert(file.path);
    }
    if (!holdsOnlyListedFiles(root, listed)) return std::nullopt;
    return OpenCatalog{root, std::move(manifest)};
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
