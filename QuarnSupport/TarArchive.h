#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnSupport/CancelToken.h"

// Checks a gzip'd tar archive before /usr/bin/tar unpacks it, so that nothing it holds lands outside the
// folder it is unpacked into.
namespace quarn::TarArchive {

inline constexpr const char* program = "/usr/bin/tar";

// One member as the verbose listing shows it.
struct Member {
    // The listing's type letter: '-' file, 'd' folder, 'l' symbolic link, 'h' hard link, others special.
    char type = '-';
    std::string name;
    // Target of a symbolic or hard link.
    std::optional<std::string> link;

    bool operator==(const Member&) const = default;
};

struct Listing {
    int status = 0;
    // Every line tar printed, joined with line feeds (for failure messages).
    std::string output;
    std::vector<Member> members;
    // Lines that are neither a member nor one of tar's or gzip's own remarks.
    std::vector<std::string> unreadable;
};

// Lists `archive` with "tar -tvzf ARCHIVE --numeric-owner --quoting-style=c" in the C locale. A status
// other than 0 (a truncated or broken archive) is returned, not thrown; a launch failure throws.
Listing list(const std::filesystem::path& archive, const CancelToken& token = CancelToken::current());

// One line of that listing; absent for a line that does not read as a member.
std::optional<Member> parseListingLine(std::string_view line);
// A text in C quotes ("a\"b\n") at the start of `text`, decoded; `used` receives the characters read.
std::optional<std::string> decodeQuoted(std::string_view text, size_t* used = nullptr);

// The name of the first member that could put anything outside the folder: an absolute name or one with
// a ".." component, a hard link to such a name, a symbolic link to an absolute target or one that climbs
// above the folder, and anything but files, folders and links. Absent when all are safe.
std::optional<std::string> firstUnsafe(const std::vector<Member>& members);

// After unpacking: the first symbolic link under `folder` that resolves to a place outside it.
std::optional<std::filesystem::path> linkLeaving(const std::filesystem::path& folder);

} // namespace quarn::TarArchive
