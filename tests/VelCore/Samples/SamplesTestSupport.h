#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "VelCore/Samples/SeededRandom.h"
#include "common/TempDir.h"

namespace samplestest {

// A data root of its own for each test.
class DataRoot {
  public:
    DataRoot() { ::setenv("DRAVIK_HOME", folder.path().c_str(), 1); }
    ~DataRoot() { ::unsetenv("DRAVIK_HOME"); }
    DataRoot(const DataRoot&) = delete;
    DataRoot& operator=(const DataRoot&) = delete;

    std::filesystem::path samples() const { return folder.path() / "samples"; }

    quarntest::TempDir folder;
};

// How many raw outputs took a generator from `before` to `after` (each output adds the same constant to
// the state); -1 when it is not a small number.
inline int64_t rawDrawsBetween(const vel::SeededRandom& before, const vel::SeededRandom& after) {
    vel::SeededRandom walker = before;
    for (int64_t count = 0; count < 10'000'000; ++count) {
        if (walker.state == after.state) return count;
        walker.next();
    }
    return -1;
}

// Every entry below `root` (relative path → file contents, or "/" for a folder), so that a test can tell
// that nothing on disk changed.
inline std::map<std::string, std::string> tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    if (!std::filesystem::exists(root)) return entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        entries[relative] = entry.is_directory() ? "/" : quarntest::readFile(entry.path());
    }
    return entries;
}

} // namespace samplestest
