/*
 * Unpacks an update archive in two passes: the entries are checked first, then the system's bsdtar
 * writes the files. checkArchive reads the headers with libarchive, collects names and link
 * targets, looks through the zip directory for special files, and finally tests paths and links
 * against the complete collections. A broken rule throws before expand creates the destination
 * folder. After the tool has run, expand returns the single top-level .app it finds there.
 */
#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "OTAUpdate/UpdateProcess.h"
#include "QuarnSupport/ContainedLink.h"
#include "QuarnSupport/Folders.h"

namespace fs = std::filesystem;

namespace ota::UpdateInstaller {

namespace {

// An absolute path, so the PATH of the environment has no say in which program runs.
constexpr const char* kArchiveTool = "/usr/bin/bsdtar";

// refuse() throws from many points of checkArchive; this frees the reader on each of those ways
// out.
struct ArchiveReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

// The entry's name without "." pieces, empty pieces and a folder's trailing slash; none for an absolute
// name or one with "..".
std::optional<std::string> plainEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::string plain;
    size_t start = 0;
    // With <= a trailing slash gives one more, empty piece, which is skipped. "./a//b/" becomes
    // "a/b".
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view piece = name.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") return std::nullopt;
        if (!plain.empty()) plain += '/';
        plain += piece;
    }
    // A name made only of dropped pieces, such as "./", has nothing left and counts as no name, so
    // checkArchive refuses the archive.
    if (plain.empty()) return std::nullopt;
    return plain;
}

[[noreturn]] void refuse(const std::string& why) {
    throw UpdateInstallError::extractFailed(why);
}

int64_t saturatingSum(int64_t a, int64_t b) {
    // The comparison is made before adding, since signed overflow is undefined. It needs b to be
    // zero or more, which the caller ensures by clamping.
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// The tool's last line that says something: its closing "Error exit delayed from previous errors." only
// points back at the line before.
std::string lastLine(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    // Keeps at least one line, so the closing line is still reported when it is all the tool said.
    while (lines.size() > 1 && lines.back().find("Error exit delayed") != std::string::npos)
        lines.pop_back();
    return lines.empty() ? output : lines.back();
}

} // namespace

ExpansionLimits ExpansionLimits::forArchive(std::optional<int64_t> bytes) {
    ExpansionLimits limits;
    // An unknown or negative archive size leaves the default ceiling in place; a known one can
    // only lower it. The division comes before the multiplication so that a huge size cannot
    // overflow the product.
    if (bytes && *bytes >= 0) {
        int64_t eightfold =
            *bytes > limits.maxBytes / kExpansionFactor ? limits.maxBytes : *bytes * kExpansionFactor;
        limits.maxBytes = std::min(limits.maxBytes, eightfold);
    }
    return limits;
}

// Little-endian fields of the zip records.
uint64_t littleEndian(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    // Goes from the highest byte down: 34 12 (hex) reads as 0x1234. The index is not checked, so
    // callers must have made sure that at + width lies within the bytes.
    for (size_t index = width; index-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + index]);
    return value;
}

std::optional<std::string> readSpan(std::ifstream& in, uint64_t offset, uint64_t length) {
    // The whole length is allocated before reading, so callers bound it first. A short read gives
    // none, never a partial span.
    std::string bytes(length, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(length))) return std::nullopt;
    return bytes;
}

// The first entry whose Unix mode in the central directory names a FIFO, device or socket. The archive
// library reads a FIFO's mode as a regular file's, so only the directory itself shows it; another
// expander could make the FIFO. Nothing when there is none or the directory cannot be read (the library
// has refused such an archive already).
std::optional<std::string> specialEntryName(const fs::path& archivePath) {
    constexpr uint64_t kEndRecord = 22;
    constexpr uint64_t kMostComment = 0xFFFF;
    constexpr uint64_t kMostDirectoryBytes = 64 * 1024 * 1024;
    std::ifstream in(archivePath, std::ios::binary);
    std::error_code error;
    auto size = fs::file_size(archivePath, error);
    if (!in || error || size < kEndRecord) return std::nullopt;
    // The end record is 22 bytes and may be followed by a comment of up to 65535, so it must start
    // within the last 65557 bytes of the file. The backward search below takes the last signature
    // found there.
    uint64_t tailLength = std::min<uint64_t>(size, kEndRecord + kMostComment);
    auto tail = readSpan(in, size - tailLength, tailLength);
    if (!tail) return std::nullopt;
    size_t end = tail->rfind(std::string_view("PK\x05\x06", 4));
    if (end == std::string::npos || end + kEndRecord > tail->size()) return std::nullopt;
    uint64_t directoryBytes = littleEndian(*tail, end + 12, 4);
    uint64_t directoryOffset = littleEndian(*tail, end + 16, 4);
    // All ones in either 32-bit field means that the real value is in the Zip64 record, whose
    // 64-bit fields then replace both.
    if (directoryBytes == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        // Zip64: the locator just before the end record names the larger end record.
        uint64_t endAt = size - tailLength + end;
        if (endAt < 20) return std::nullopt;
        auto locator = readSpan(in, endAt - 20, 20);
        if (!locator || locator->compare(0, 4, "PK\x06\x07") != 0) return std::nullopt;
        uint64_t recordAt = littleEndian(*locator, 8, 8);
        auto record = recordAt < size ? readSpan(in, recordAt, 56) : std::nullopt;
        if (!record || record->compare(0, 4, "PK\x06\x06") != 0) return std::nullopt;
        directoryBytes = littleEndian(*record, 40, 8);
        directoryOffset = littleEndian(*record, 48, 8);
    }
    // The offset is compared with the size before the subtraction, because the unsigned difference
    // would wrap otherwise. Together the tests keep the read inside the file and its buffer at 64
    // MiB or less.
    if (directoryBytes > kMostDirectoryBytes || directoryOffset > size ||
        directoryBytes > size - directoryOffset)
        return std::nullopt;
    auto directory = readSpan(in, directoryOffset, directoryBytes);
    if (!directory) return std::nullopt;
    constexpr size_t kHeader = 46;
    constexpr unsigned kUnix = 3;
    // Each record is a fixed 46-byte header followed by name, extra field and comment, whose
    // lengths the header gives. A 5-byte name with nothing else moves on by 51.
    for (size_t at = 0; at + kHeader <= directory->size();) {
        if (directory->compare(at, 4, "PK\x01\x02") != 0) return std::nullopt;
        // The high byte tells which system's attributes the entry carries: 0x0314 gives 3, Unix.
        // The mode bits below count only in that case.
        unsigned system = static_cast<unsigned>(littleEndian(*directory, at + 4, 2) >> 8);
        size_t nameLength = littleEndian(*directory, at + 28, 2);
        size_t extraLength = littleEndian(*directory, at + 30, 2);
        size_t commentLength = littleEndian(*directory, at + 32, 2);
        // The upper half of the external attributes is the Unix mode. 0x11A40000 shifts down to
        // octal 010644, whose type bits name a FIFO.
        auto type = static_cast<mode_t>(littleEndian(*directory, at + 38, 4) >> 16) & S_IFMT;
        if (at + kHeader + nameLength > directory->size()) return std::nullopt;
        if (system == kUnix && (S_ISFIFO(type) || S_ISCHR(type) || S_ISBLK(type) || S_ISSOCK(type)))
            return directory->substr(at + kHeader, nameLength);
        at += kHeader + nameLength + extraLength + commentLength;
    }
    return std::nullopt;
}

void checkArchive(const fs::path& archivePath, const ExpansionLimits& limits) {
    std::unique_ptr<archive, ArchiveReaderDeleter> reader(archive_read_new());
    if (!reader) throw std::bad_alloc();
    // The same detection as the archive tool's, which then reads the same entries.
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
        refuse(archivePath.filename().string() + ": " + archive_error_string(reader.get()));

    // Both collections hold the plain names, so "a/b" and "./a//b" count as the same entry and the
    // link tests can compare paths as text.
    std::set<std::string> names;
    std::map<std::string, std::string> links;
    int64_t expanded = 0;
    int64_t count = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // A warning still delivers a usable header, so only worse results end the check.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            refuse(archivePath.filename().string() + ": " + archive_error_string(reader.get()));
        // libarchive knows the format once it has read a header, so this test sits inside the
        // loop. The mask drops the variant bits and leaves the format family.
        if ((archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_ZIP)
            refuse(archivePath.filename().string() + ": zip 압축 파일이 아니에요");
        if (++count > limits.maxEntries)
            refuse("항목이 최대 " + std::to_string(limits.maxEntries) + "개를 넘어요");

        const char* rawName = archive_entry_pathname(entry);
        std::string shown = rawName ? rawName : "?";
        auto name = rawName ? plainEntryName(rawName) : std::nullopt;
        if (!name) refuse(shown + ": 압축을 풀 폴더 밖을 가리키는 이름이에요");
        if (!names.insert(*name).second) refuse(shown + ": 두 번 들어 있어요");

        auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) != nullptr ||
            (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
            refuse(shown + ": 파일, 폴더, 상대 링크만 풀 수 있어요");
        // 07000 covers set-uid, set-gid and sticky. The tool is told to keep permission bits, so
        // these would otherwise reach the disk.
        if (type != AE_IFLNK && (archive_entry_perm(entry) & 07000))
            refuse(shown + ": set-id 또는 sticky 비트가 있어요");
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            links.emplace(*name, target ? target : "");
        }
        if (type == AE_IFREG) {
            int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
            // A missing or negative size counts as zero. The sum sticks at the largest value
            // instead of wrapping to a negative one that would pass the limit.
            expanded = saturatingSum(expanded, std::max<int64_t>(size, 0));
            if (expanded > limits.maxBytes)
                refuse("풀린 크기가 최대 " + std::to_string(limits.maxBytes) + "바이트를 넘어요");
        }
    }

    if (auto special = specialEntryName(archivePath))
        refuse(*special + ": 파일, 폴더, 상대 링크만 풀 수 있어요");

    // Gives a link's target by its plain name, and none for a path that is no link. It refers to
    // the local map, so it must not outlive this call.
    quarn::LinkLookup lookup = [&links](const std::string& path) -> std::optional<std::string> {
        auto link = links.find(path);
        if (link == links.end()) return std::nullopt;
        return link->second;
    };
    // Runs after the loop because a link may come later in the archive than the entries beneath
    // it. For "a/b/c" it tests "a" and "a/b"; if either is a link, the file would land wherever
    // the link points.
    for (const auto& name : names) {
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            if (links.contains(name.substr(0, slash)))
                refuse(name + ": 링크 " + name.substr(0, slash) + "를 거쳐 써요");
        }
    }
    // Also needs the complete map: where a target leads can depend on other links in the archive,
    // which the lookup makes available.
    for (const auto& [name, target] : links) {
        if (!quarn::linkStaysInside(name, target, lookup))
            refuse(name + ": 링크가 압축을 풀 폴더 밖을 가리켜요 (" + target + ")");
    }
}

fs::path expand(const fs::path& archivePath, const fs::path& destination, const ExpansionLimits& limits,
                const quarn::CancelToken& token) {
    // Must stay ahead of the tool, which is given neither the limits nor the link rules.
    checkArchive(archivePath, limits);
    // Never writable by others whatever the umask: the expanded bundle is run from here.
    quarn::createFolders(destination, 0755);
    // -p keeps the checked permission bits whatever the umask; owners, ACLs, extended attributes and file
    // flags are dropped, also when running as root.
    auto result = UpdateProcess::run(kArchiveTool,
                                     {"-x", "-p", "--no-same-owner", "--no-acls", "--no-xattrs",
                                      "--no-fflags", "-f", archivePath.string(), "-C", destination.string()},
                                     token);
    if (result.status != 0) throw UpdateInstallError::extractFailed(lastLine(result.output));

    std::vector<fs::path> apps;
    std::error_code error;
    for (fs::directory_iterator list(destination, error), end; !error && list != end; list.increment(error)) {
        if (list->path().filename().string().ends_with(".app")) apps.push_back(list->path());
    }
    // None and several are refused alike, since with two bundles there would be no telling which
    // one is the update.
    if (apps.size() != 1) throw UpdateInstallError::noAppInArchive();
    return apps.front();
}

} // namespace ota::UpdateInstaller
