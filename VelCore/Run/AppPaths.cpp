/*
 * Works out where the program's data lives, turns ids and file names into single path components,
 * and creates run folders named by local time. Each path is built from the root at the time of the
 * call, so a path kept by a caller does not follow a later change of the environment. A new run
 * folder combines the other parts: the outputs path, a cleaned scenario id and a time stamp.
 */
#include "VelCore/Run/AppPaths.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"

namespace vel {

namespace {

using std::filesystem::path;

// Empty text gives false, so callers test for it separately.
bool onlyDots(std::string_view text) {
    return !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
}

std::string twoDigits(int value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

// Pads but never cuts: 3 at width 2 gives "03", 2026 at width 1 stays "2026".
std::string padded(long value, size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

} // namespace

path AppPaths::root() {
    // Joining with "" adds the trailing separator, and no second one if it is already there.
    if (const char* home = quarn::nonEmptyEnvironment("DRAVIK_HOME")) return path(home) / "";
    return quarn::userDataFolder() / "Dravik" / "";
}

path AppPaths::home() {
    return quarn::userHomeFolder();
}

path AppPaths::state() {
    return root() / "state.json";
}

path AppPaths::samples() {
    return root() / "samples" / "";
}

path AppPaths::indexes() {
    return root() / "indexes" / "";
}

path AppPaths::outputs() {
    return root() / "outputs" / "";
}

path AppPaths::voice() {
    return root() / "voice" / "";
}

path AppPaths::logs() {
    return root() / "logs" / "";
}

path AppPaths::catalog() {
    return root() / "Catalog" / "";
}

// The name is cleaned before the extension is added: "a/b" gives "a-b.json" and "" gives "_.json".
path AppPaths::indexFile(std::string_view name) {
    return indexes() / (safeName(name) + ".json");
}

std::string AppPaths::safeName(std::string_view id) {
    std::string name(id);
    for (char& character : name) {
        if (character == '/' || character == ':' || character == '\0') character = '-';
    }
    // Tested after the replacement, so "/" has already become "-" and needs no prefix.
    if (name.empty() || name == "." || name == "..") name.insert(0, "_");
    return name;
}

bool AppPaths::isFolderSafe(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('\0') == std::string_view::npos;
}

std::string AppPaths::plainFileName(std::string_view name) {
    std::string plain(name);
    for (char& character : plain) {
        if (character == '/' || character == '\0') character = '-';
    }
    // Stricter than `safeName`, which leaves "..." as it is. The message quotes the name after
    // replacement.
    if (plain.empty() || onlyDots(plain)) {
        throw quarn::QuarnError("저장할 파일 이름이 알맞지 않다: \"" + plain + "\"");
    }
    return plain;
}

path AppPaths::newOutputFolder(std::string_view scenario, std::chrono::system_clock::time_point at) {
    const path parent = outputs() / safeName(scenario);
    // The parents must exist first, since mkdir makes only the last folder.
    quarn::createFolders(parent);
    const std::string base = stamp(at);
    std::string name = base;
    for (int suffix = 2;; ++suffix) {
        path candidate = parent / name;
        // mkdir fails with EEXIST for anything at the path (a folder, a file, a dangling link), so the test
        // for a free name and the making of the folder are one step.
        if (::mkdir(candidate.c_str(), 0700) == 0) return candidate / "";
        // Only a taken name leads to another try; any other error, such as a denied permission,
        // would repeat forever. errno is read before another call can change it.
        if (errno != EEXIST) {
            throw std::filesystem::filesystem_error("run folder", candidate,
                                                    std::error_code(errno, std::system_category()));
        }
        name = base + "-" + std::to_string(suffix);
    }
}

void AppPaths::ensure(const path& folder) {
    quarn::createFolders(folder);
}

std::string AppPaths::formatDate(std::string_view format, std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // Fills the caller's own struct, where localtime would use storage shared between threads.
    localtime_r(&seconds, &local);
    std::string text;
    size_t index = 0;
    while (index < format.size()) {
        const char letter = format[index];
        if (letter == '\'') {
            const size_t close = format.find('\'', index + 1);
            // An unclosed quote copies the rest of the format, and the index then passes the end
            // and stops the loop.
            const size_t end = close == std::string_view::npos ? format.size() : close;
            // Two quotes in a row stand for one quote.
            if (end == index + 1) text += '\'';
            text.append(format.substr(index + 1, end - index - 1));
            index = end + 1;
            continue;
        }
        // The length of a run of equal letters is its padding width: in March "M" gives "3" and
        // "MM" gives "03".
        size_t count = 1;
        while (index + count < format.size() && format[index + count] == letter)
            ++count;
        switch (letter) {
        case 'y':
            // Only exactly two letters shorten the year: 2026 gives "26" for "yy" but "2026" for
            // "y" and "yyyy".
            text +=
                count == 2 ? twoDigits((local.tm_year + 1900) % 100) : padded(local.tm_year + 1900L, count);
            break;
        case 'M':
            text += padded(local.tm_mon + 1, count);
            break;
        case 'd':
            text += padded(local.tm_mday, count);
            break;
        case 'H':
            text += padded(local.tm_hour, count);
            break;
        case 'm':
            text += padded(local.tm_min, count);
            break;
        case 's':
            text += padded(local.tm_sec, count);
            break;
        default:
            text.append(count, letter);
        }
        index += count;
    }
    return text;
}

// The fixed width makes names sort by local time. Runs within one second share a stamp, which is
// why `newOutputFolder` adds suffixes.
std::string AppPaths::stamp(std::chrono::system_clock::time_point at) {
    return formatDate("yyyyMMdd-HHmmss", at);
}

} // namespace vel
