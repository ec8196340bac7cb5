/*
 * Signs a bundle folder by writing a sorted JSON list of its files and links and signing that
 * list, and later checks the folder against it. describeBundle() builds the list from disk;
 * signBundle() stores it, then signs it with the maker key and, when given, the notary key.
 * bundleSignatureFailure() checks the maker signature first, then parses the list and compares it
 * with the disk. ticketFailure() checks only the notary's signature over the list, so it says
 * nothing about the files themselves. Both checks return a reason to refuse, or nothing when they
 * pass.
 */
#include "QuarnSupport/BundleSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/ContainedLink.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Sha256.h"

namespace fs = std::filesystem;

namespace quarn::CodeSignature {

namespace {

constexpr const char* kSignatureFolder = "Contents/_CodeSignature";
constexpr size_t kMaxManifestBytes = 64 * 1024 * 1024;
// Files are hashed in pieces of 1 MiB, so memory use does not grow with file size.
constexpr size_t kHashPiece = 1024 * 1024;

enum class FoundKind { file, link, folder, special };

struct FoundEntry {
    FoundKind kind = FoundKind::special;
    unsigned mode = 0;
    std::string linkTarget;
};

std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%o", mode);
    return text;
}

std::optional<unsigned> parseOctal(const std::string& text) {
    // Four digits cap the value at 07777, so it cannot overflow. "644" runs through 6, 52 and 420.
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        value = value * 8 + static_cast<unsigned>(c - '0');
    }
    return value;
}

bool insideSignatureFolder(const std::string& path) {
    // The added slash keeps a sibling such as "Contents/_CodeSignatureOld" from counting as
    // inside.
    return path == kSignatureFolder || path.starts_with(std::string(kSignatureFolder) + "/");
}

// A relative, '/'-separated path without empty, "." or ".." pieces.
bool isPlainRelativePath(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view piece(path.data() + start, end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        // Steps over the slash, or past the end after the last piece: for "a/b" start goes 0, 2, 4
        // and the loop stops.
        start = end + 1;
    }
    return true;
}

// Everything below `bundle` by relative path, without following a link; the signature folder's own files
// are left out.
std::map<std::string, FoundEntry> listBundle(const fs::path& bundle) {
    // The map keeps its paths in byte order, the order parseManifest() demands, so a manifest
    // built by walking it needs no sorting.
    std::map<std::string, FoundEntry> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(bundle, fs::directory_options::none, error);
    if (error) throw QuarnError(bundle.string() + ": 폴더를 읽을 수 없어요: " + error.message());
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) throw QuarnError(bundle.string() + ": 폴더를 읽을 수 없어요: " + error.message());
        const fs::path& path = walk->path();
        std::string relative = path.lexically_relative(bundle).generic_string();
        struct stat info {};
        // lstat describes the link itself; stat would report its target, and a link to a file
        // would be recorded as a file.
        if (::lstat(path.c_str(), &info) != 0)
            throw QuarnError(
                relative + ": 읽을 수 없어요: " + std::error_code(errno, std::generic_category()).message());
        FoundEntry entry;
        entry.mode = info.st_mode & 07777;
        if (S_ISREG(info.st_mode)) {
            entry.kind = FoundKind::file;
        } else if (S_ISDIR(info.st_mode)) {
            entry.kind = FoundKind::folder;
        } else if (S_ISLNK(info.st_mode)) {
            entry.kind = FoundKind::link;
            std::error_code linkError;
            entry.linkTarget = fs::read_symlink(path, linkError).string();
            if (linkError) throw QuarnError(relative + ": 링크를 읽을 수 없어요: " + linkError.message());
        }
        found.emplace(std::move(relative), std::move(entry));
    }
    return found;
}

// The returned function holds a reference to the map and must not outlive it. It gives a target
// only for a path found as a link, and nullopt for other kinds and unknown paths.
LinkLookup lookupIn(const std::map<std::string, FoundEntry>& found) {
    return [&found](const std::string& path) -> std::optional<std::string> {
        auto entry = found.find(path);
        if (entry == found.end() || entry->second.kind != FoundKind::link) return std::nullopt;
        return entry->second.linkTarget;
    };
}

// Why an entry may not stand in a signed bundle at all, or none.
std::optional<std::string> forbidden(const std::string& path, const FoundEntry& entry,
                                     const std::map<std::string, FoundEntry>& found) {
    if (entry.kind == FoundKind::special) return path + ": 특수 파일이에요";
    // 07000 covers set-user-ID (04000), set-group-ID (02000) and sticky (01000), so 04755 is
    // refused and 0755 passes. Links are exempt: their own mode is not recorded in the manifest.
    if (entry.kind != FoundKind::link && (entry.mode & 07000))
        return path + ": set-id 또는 sticky 비트가 있어요";
    if (entry.kind == FoundKind::link && !linkStaysInside(path, entry.linkTarget, lookupIn(found)))
        return path + ": 링크가 번들 밖을 가리켜요 (" + entry.linkTarget + ")";
    return std::nullopt;
}

std::optional<std::string> fileDigestNoFollow(const fs::path& file) {
    // The path may have changed since it was listed. O_NOFOLLOW fails if its last part is now a
    // link, and O_NONBLOCK keeps the open from hanging on a FIFO with no writer.
    int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return std::nullopt;
    struct stat info {};
    // Asked of the open descriptor, not the path, so the kind checked belongs to the very file
    // that is read.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return std::nullopt;
    }
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hasher;
    std::vector<char> piece(kHashPiece);
    for (;;) {
        ssize_t count = ::read(descriptor, piece.data(), piece.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            ::close(descriptor);
            return std::nullopt;
        }
        if (count == 0) break;
        hasher.update(piece.data(), static_cast<size_t>(count));
    }
    ::close(descriptor);
    return Sha256::hex(hasher.finish());
}

nlohmann::json manifestJSON(const BundleManifest& manifest) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : manifest.entries) {
        // The two shapes share only "path"; parseManifest() tells them apart by whether "link" is
        // present.
        if (entry.linkTarget) {
            entries.push_back({{"path", entry.path}, {"link", *entry.linkTarget}});
        } else {
            entries.push_back(
                {{"path", entry.path}, {"sha256", entry.sha256.value_or("")}, {"mode", octal(entry.mode)}});
        }
    }
    return {{"identifier", manifest.identifier}, {"team", manifest.team}, {"entries", std::move(entries)}};
}

// One bad entry rejects the whole text, so the caller gets a full manifest or nothing. The form of
// a digest is not checked here; a malformed one fails to match in compareWithManifest().
std::optional<BundleManifest> parseManifest(std::string_view text) {
    auto json = parseJSONDocument(text, 8);
    if (!json || !json->is_object()) return std::nullopt;
    auto identifier = json->find("identifier");
    auto team = json->find("team");
    auto entries = json->find("entries");
    if (identifier == json->end() || !identifier->is_string() || team == json->end() || !team->is_string() ||
        entries == json->end() || !entries->is_array())
        return std::nullopt;
    BundleManifest manifest{identifier->get<std::string>(), team->get<std::string>(), {}};
    for (const auto& item : *entries) {
        if (!item.is_object()) return std::nullopt;
        auto path = item.find("path");
        if (path == item.end() || !path->is_string()) return std::nullopt;
        BundleEntry entry{path->get<std::string>(), {}, 0, {}};
        // Paths are matched as text with the names found on disk, so one spelling must be
        // enforced: "a/./b" would not equal "a/b".
        if (!isPlainRelativePath(entry.path) || insideSignatureFolder(entry.path)) return std::nullopt;
        auto link = item.find("link");
        auto sha = item.find("sha256");
        auto mode = item.find("mode");
        if (link != item.end()) {
            if (!link->is_string() || sha != item.end() || mode != item.end()) return std::nullopt;
            entry.linkTarget = link->get<std::string>();
        } else {
            if (sha == item.end() || !sha->is_string() || mode == item.end() || !mode->is_string())
                return std::nullopt;
            auto bits = parseOctal(mode->get<std::string>());
            if (!bits) return std::nullopt;
            entry.sha256 = sha->get<std::string>();
            entry.mode = *bits;
        }
        // Sorted and unique, so the list has one reading.
        if (!manifest.entries.empty() && !(manifest.entries.back().path < entry.path)) return std::nullopt;
        manifest.entries.push_back(std::move(entry));
    }
    return manifest;
}

std::string relativeName(const fs::path& bundle, const fs::path& file) {
    return file.lexically_relative(bundle).generic_string();
}

// The folders that the listed entries need.
std::set<std::string> impliedFolders(const BundleManifest& manifest) {
    std::set<std::string> folders{"Contents", kSignatureFolder};
    for (const auto& entry : manifest.entries) {
        // "Contents/MacOS/tool" adds "Contents" and "Contents/MacOS"; the last piece is the entry
        // itself and is not added.
        for (size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1))
            folders.insert(entry.path.substr(0, slash));
    }
    return folders;
}

std::optional<std::string> compareWithManifest(const fs::path& bundle, const BundleManifest& manifest) {
    auto found = listBundle(bundle);
    auto folders = impliedFolders(manifest);
    std::map<std::string, const BundleEntry*> listed;
    for (const auto& entry : manifest.entries)
        listed.emplace(entry.path, &entry);

    // These cannot be in the list, since it is written before it is signed and cannot hold its own
    // digest. They are allowed here, not required, so a bundle without a ticket passes this
    // comparison.
    const std::set<std::string> ownFiles{relativeName(bundle, manifestURL(bundle)),
                                         relativeName(bundle, makerSignatureURL(bundle)),
                                         relativeName(bundle, ticketURL(bundle))};
    std::set<std::string> paths;
    for (const auto& [path, entry] : found)
        paths.insert(path);
    for (const auto& [path, entry] : listed)
        paths.insert(path);

    // Walking the union of both sets catches a listed path that is gone as well as a found one
    // that was never listed. The first difference in path order is returned.
    for (const auto& path : paths) {
        auto actual = found.find(path);
        auto expected = listed.find(path);
        if (actual == found.end()) return path + ": 없어요";
        // Runs before the exemptions below, so even the signature files may not be special files
        // or carry set-id bits.
        if (auto why = forbidden(path, actual->second, found)) return why;
        const FoundEntry& entry = actual->second;
        if (expected == listed.end()) {
            // Folders are not listed, so one is accepted only as the parent of something listed or
            // as a fixed folder; an empty extra folder is refused.
            if (entry.kind == FoundKind::folder && folders.contains(path)) continue;
            if (entry.kind == FoundKind::file && ownFiles.contains(path)) continue;
            return path + ": 서명 목록에 없어요";
        }
        const BundleEntry& signedEntry = *expected->second;
        if (signedEntry.linkTarget) {
            if (entry.kind != FoundKind::link) return path + ": 링크가 아니에요";
            if (entry.linkTarget != *signedEntry.linkTarget) return path + ": 링크 대상이 달라요";
            continue;
        }
        if (entry.kind != FoundKind::file) return path + ": 일반 파일이 아니에요";
        // forbidden() has already ruled out bits above 0777, so the full mode can be compared with
        // the one describeBundle() stored.
        if (entry.mode != signedEntry.mode)
            return path + ": 권한이 달라요 (" + octal(entry.mode) + ", 서명 " + octal(signedEntry.mode) + ")";
        // Left until last because it reads the whole file, while the checks above are cheap.
        auto digest = fileDigestNoFollow(bundle / path);
        if (!digest) return path + ": 읽을 수 없어요";
        if (*digest != signedEntry.sha256) return path + ": 내용이 서명과 달라요";
    }
    return std::nullopt;
}

} // namespace

fs::path signatureFolder(const fs::path& bundle) {
    return bundle / kSignatureFolder;
}

fs::path manifestURL(const fs::path& bundle) {
    return signatureFolder(bundle) / "CodeResources.json";
}

fs::path makerSignatureURL(const fs::path& bundle) {
    return signatureURL(manifestURL(bundle));
}

fs::path ticketURL(const fs::path& bundle) {
    auto ticket = manifestURL(bundle);
    // `+=` extends the file name to "CodeResources.json.ticket"; `/` would add a path level
    // instead.
    ticket += ".ticket";
    return ticket;
}

BundleManifest describeBundle(const fs::path& bundle, const std::string& identifier,
                              const std::string& team) {
    std::error_code error;
    // The status is of the path itself, so a link to a bundle folder is refused. A failed lookup
    // is not a directory either, so `error` needs no test of its own.
    if (!fs::is_directory(fs::symlink_status(bundle, error)))
        throw QuarnError(bundle.string() + ": 번들 폴더가 아니에요");
    auto found = listBundle(bundle);
    BundleManifest manifest{identifier, team, {}};
    for (const auto& [path, entry] : found) {
        if (auto why = forbidden(path, entry, found)) throw QuarnError(bundle.string() + "/" + *why);
        // listBundle() also returns what lies in the signature folder. It is left out of the list,
        // since signing rewrites it, but only after forbidden() has looked at it.
        if (insideSignatureFolder(path) || entry.kind == FoundKind::folder) continue;
        if (entry.kind == FoundKind::link) {
            manifest.entries.push_back({path, std::nullopt, 0, entry.linkTarget});
            continue;
        }
        auto digest = fileDigestNoFollow(bundle / path);
        if (!digest) throw QuarnError((bundle / path).string() + ": 읽을 수 없어요");
        manifest.entries.push_back({path, *digest, entry.mode & 0777, std::nullopt});
    }
    return manifest;
}

void signBundle(const fs::path& bundle, const std::string& identifier, const std::string& team,
                const std::string& makerKey, const std::optional<std::string>& notaryKey) {
    if (!isValidTeam(team))
        throw std::invalid_argument("a team identifier is 1 to 64 ASCII letters and digits");
    if (identifier.empty()) throw std::invalid_argument("the bundle identifier is empty");
    // Nothing has been written yet, so a forbidden entry or unreadable file throws with the
    // earlier signature still in place.
    auto manifest = describeBundle(bundle, identifier, team);
    // Part of the bundle, which others run: readable, never writable by them whatever the umask.
    createFolders(signatureFolder(bundle), 0755);
    // The signatures below are made over this file, so it must be complete first and stay
    // unchanged afterwards.
    writeAtomically(manifestURL(bundle), manifestJSON(manifest).dump(1) + "\n");
    sign(manifestURL(bundle), team, makerKey, makerSignatureURL(bundle), makerContext);
    std::error_code ignored;
    // An old ticket belongs to the earlier manifest, so it is removed even when no notary key is
    // given to make a new one.
    fs::remove(ticketURL(bundle), ignored);
    if (notaryKey) sign(manifestURL(bundle), team, *notaryKey, ticketURL(bundle), notaryContext);
}

std::optional<std::string> bundleSignatureFailure(const fs::path& bundle, const std::string& identifier,
                                                  const std::string& team, const Trust& makers) {
    try {
        auto keys = makers.find(team);
        if (keys == makers.end() || keys->second.empty()) return "팀 " + team + "의 고정된 서명 키가 없어요";
        std::error_code error;
        if (!fs::is_directory(fs::symlink_status(bundle, error)))
            return bundle.filename().string() + ": 번들 폴더가 아니에요";
        const std::string manifestName = relativeName(bundle, manifestURL(bundle));
        // `makers` can hold several teams, so a signature that matches another team's key must
        // still be refused. The context has to be the one signBundle() signed with.
        auto signer = teamIdentifier(manifestURL(bundle), makers, makerSignatureURL(bundle), makerContext);
        if (!signer || *signer != team) return manifestName + ": 팀 " + team + "의 키로 서명되지 않았어요";
        auto text = readRegularFileIfPossible(manifestURL(bundle), kMaxManifestBytes);
        auto manifest = text ? parseManifest(*text) : std::nullopt;
        if (!manifest) return manifestName + ": 형식이 잘못됐어요";
        if (manifest->team != team) return manifestName + ": 팀 " + manifest->team + ", 기대 " + team;
        // Keeps another bundle signed by the same team from passing as this one.
        if (manifest->identifier != identifier)
            return manifestName + ": 식별자 " + manifest->identifier + ", 기대 " + identifier;
        return compareWithManifest(bundle, *manifest);
    } catch (const std::exception& error) {
        // Nullopt would mean success, so an exception, such as an unreadable folder in
        // listBundle(), is turned into a reason.
        return QuarnError::describe(error);
    }
}

std::optional<std::string> ticketFailure(const fs::path& bundle, const std::string& team,
                                         const Trust& notaries) {
    try {
        auto keys = notaries.find(team);
        if (keys == notaries.end() || keys->second.empty()) return "고정된 공증 키가 없어요";
        std::error_code error;
        // The link is not followed, so a ticket that is a link counts as absent.
        if (!fs::is_regular_file(fs::symlink_status(ticketURL(bundle), error))) return "공증 티켓이 없어요";
        // The ticket is a signature over the manifest, made with the notary context; changing the
        // manifest after signing leaves the ticket invalid.
        auto notarized = teamIdentifier(manifestURL(bundle), notaries, ticketURL(bundle), notaryContext);
        if (!notarized || *notarized != team) return "공증 티켓이 고정된 공증 키의 것이 아니에요";
        return std::nullopt;
    } catch (const std::exception& error) {
        return QuarnError::describe(error);
    }
}

} // namespace quarn::CodeSignature
