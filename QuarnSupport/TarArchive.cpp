/*
 * Lists a gzip-compressed tar archive through the external tar program and judges whether its
 * members stay inside the folder they are unpacked into. Each line of tar's output becomes a
 * member by way of parseListingLine and decodeQuoted, or is set aside as unreadable. firstUnsafe
 * then judges names and link targets by their words alone, before anything is unpacked, while
 * linkLeaving walks the unpacked folder and resolves the links really there.
 */
#include "QuarnSupport/TarArchive.h"

#include <system_error>

#include "QuarnSupport/ChildProcess.h"

namespace quarn::TarArchive {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSymlinkMark = " -> ";
constexpr std::string_view kHardLinkMark = " link to ";

// The parts are views into `path`, whose text must outlive them. Empty parts and "." are dropped,
// so "a//./b/" gives a and b; ".." is kept for the callers to judge.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Relative, and never climbing: where it lands is inside the folder whatever the folders hold.
bool staysInside(std::string_view name) {
    if (name.starts_with("/")) return false;
    for (auto part : components(name)) {
        // Refused even where it seems to cancel out, as in "a/../b": if a is a link, ".." leads to
        // the parent of the link's target.
        if (part == "..") return false;
    }
    return true;
}

// A symbolic link's target read against the link's own folder, without following other links; links
// that climb through other links are caught after unpacking by linkLeaving.
bool linkStaysInside(std::string_view name, std::string_view target) {
    if (target.empty() || target.starts_with("/")) return false;
    auto where = components(name);
    // The last part is the link itself, so the target counts from the folder around it. For
    // "a/b/link", "../../x" ends at x, while "../../../x" finds the list empty at its third step
    // and is refused.
    if (!where.empty()) where.pop_back();
    for (auto part : components(target)) {
        if (part != "..") {
            where.push_back(part);
        } else if (where.empty()) {
            return false;
        } else {
            where.pop_back();
        }
    }
    return true;
}

bool isRemark(std::string_view line) {
    return line.starts_with("tar: ") || line.starts_with("gzip: ");
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

} // namespace

// Reads one C-style quoted string at the start of `text`. `used` receives its length with both
// quotes, so that the caller can go on behind it, and stays untouched on failure; a missing
// closing quote or an unknown escape is a failure.
std::optional<std::string> decodeQuoted(std::string_view text, size_t* used) {
    if (text.empty() || text[0] != '"') return std::nullopt;
    std::string decoded;
    size_t index = 1;
    while (index < text.size()) {
        char c = text[index++];
        if (c == '"') {
            if (used) *used = index;
            return decoded;
        }
        if (c != '\\') {
            decoded += c;
            continue;
        }
        if (index >= text.size()) return std::nullopt;
        char escape = text[index++];
        switch (escape) {
        case '\\':
            decoded += '\\';
            break;
        case '"':
            decoded += '"';
            break;
        case '?':
            decoded += '?';
            break;
        case 'a':
            decoded += '\a';
            break;
        case 'b':
            decoded += '\b';
            break;
        case 'f':
            decoded += '\f';
            break;
        case 'n':
            decoded += '\n';
            break;
        case 'r':
            decoded += '\r';
            break;
        case 't':
            decoded += '\t';
            break;
        case 'v':
            decoded += '\v';
            break;
        default: {
            if (!isOctal(escape)) return std::nullopt;
            int value = escape - '0';
            // Up to three octal digits make one byte: \303 runs through 3 and 24 to 195. Three
            // digits can also exceed a byte (\400 is 256), hence the range check.
            for (int digits = 1; digits < 3 && index < text.size() && isOctal(text[index]); ++digits)
                value = value * 8 + (text[index++] - '0');
            if (value > 0xFF) return std::nullopt;
            decoded += static_cast<char>(value);
        }
        }
    }
    return std::nullopt;
}

std::optional<Member> parseListingLine(std::string_view line) {
    // "lrwxrwxrwx 0/0 0 2024-01-01 00:00 "name" -> "target"": the columns before the name hold no quote.
    if (line.size() < 11 || line[10] != ' ') return std::nullopt;
    auto quote = line.find('"');
    if (quote == std::string_view::npos) return std::nullopt;
    Member member;
    member.type = line[0];
    size_t used = 0;
    auto name = decodeQuoted(line.substr(quote), &used);
    if (!name) return std::nullopt;
    member.name = std::move(*name);
    std::string_view rest = line.substr(quote + used);
    std::string_view mark = member.type == 'l' ? kSymlinkMark : member.type == 'h' ? kHardLinkMark : "";
    // Without a link mark the line must end at the closing quote; leftover text means it was not
    // understood.
    if (mark.empty()) {
        if (!rest.empty()) return std::nullopt;
        return member;
    }
    if (!rest.starts_with(mark)) return std::nullopt;
    rest.remove_prefix(mark.size());
    auto target = decodeQuoted(rest, &used);
    // `used` was counted afresh from the start of `rest`, so equality means nothing follows the
    // target.
    if (!target || used != rest.size()) return std::nullopt;
    member.link = std::move(*target);
    return member;
}

// Gives the name of the first member refused, in listing order. It sees parsed members only, so a
// listing's unreadable lines and exit status need a look of their own.
std::optional<std::string> firstUnsafe(const std::vector<Member>& members) {
    for (const auto& member : members) {
        bool safe = staysInside(member.name);
        switch (member.type) {
        case '-':
        case 'd':
            break;
        case 'h':
            // A hard link's target is a member name counted from the top of the archive, so it is
            // tested like a name, not against the link's folder.
            safe = safe && member.link && staysInside(*member.link);
            break;
        case 'l':
            safe = safe && member.link && linkStaysInside(member.name, *member.link);
            break;
        // Devices, FIFOs and every other type letter are refused, whatever their names.
        default:
            safe = false;
        }
        if (!safe) return member.name;
    }
    return std::nullopt;
}

Listing list(const fs::path& archive, const CancelToken& token) {
    ChildProcess::Options options;
    // The C locale keeps tar's own words ("link to") unchanged; gzip is found on this PATH.
    options.environment = Environment{{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}, {"LANG", "C"}};
    // C quoting escapes line breaks in names, which keeps each member on one line, and numeric
    // owners keep user and group names out of the columns before the first quote.
    auto result =
        ChildProcess::run(program, {"-tvzf", archive.string(), "--numeric-owner", "--quoting-style=c"},
                          options, nullptr, token);
    Listing listing;
    listing.status = result.status;
    listing.output = result.output;
    std::string_view rest = result.output;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || isRemark(line)) continue;
        if (auto member = parseListingLine(line)) {
            listing.members.push_back(std::move(*member));
        } else {
            listing.unreadable.emplace_back(line);
        }
    }
    return listing;
}

std::optional<fs::path> linkLeaving(const fs::path& folder) {
    std::error_code error;
    fs::path root = fs::canonical(folder, error);
    if (error) return std::nullopt;
    auto inside = [&](const fs::path& place) {
        // With root /a/b, /a/b/c gives "c" and /a/bc gives "../bc"; a plain prefix test would take
        // the second for inside.
        auto relative = place.lexically_relative(root);
        return !relative.empty() && *relative.begin() != "..";
    };
    // The iterator does not descend through folder links by default, so the walk stays under the
    // root and meets each link as an entry.
    for (auto entry = fs::recursive_directory_iterator(root, error); !error && entry != fs::end(entry);
         entry.increment(error)) {
        std::error_code failed;
        // A failed query is not taken as "no link": the entry goes on to read_symlink, and is
        // reported if that fails too.
        if (!entry->is_symlink(failed) && !failed) continue;
        fs::path target = fs::read_symlink(entry->path(), failed);
        if (failed) return entry->path();
        // Otherwise the target would be resolved against this process's working directory.
        if (target.is_relative()) target = entry->path().parent_path() / target;
        // Resolves whatever exists of the way; a dangling rest is judged by its words.
        fs::path resolved = fs::weakly_canonical(target, failed).lexically_normal();
        if (failed || !inside(resolved)) return entry->path();
    }
    // A walk that could not finish proves nothing.
    if (error) return root;
    return std::nullopt;
}

} // namespace quarn::TarArchive
