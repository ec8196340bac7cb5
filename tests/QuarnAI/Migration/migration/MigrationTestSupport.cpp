/*
 * Builds, reads back and lists small folder trees, so that a migration test can lay out an old
 * application folder and compare what is left afterwards. The free functions probe for file
 * cloning and write runnable scripts.
 */
#include "MigrationTestSupport.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace migrationtest {

void MigrationTest::put(const fs::path& file, const std::string& contents) {
    quarntest::writeFile(file, contents);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string MigrationTest::read(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::vector<std::string> MigrationTest::tree(const fs::path& folder) {
    std::vector<std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
         walk.increment(error)) {
        auto name = walk->path().lexically_relative(folder).generic_string();
        // is_directory() follows links, so a link to a folder is told apart here and gets no
        // slash.
        if (walk->is_directory() && !walk->is_symlink()) name += "/";
        entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool MigrationTest::contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool canCloneIn(const fs::path& folder) {
    fs::create_directories(folder);
    auto source = folder / ".clone-probe";
    auto target = folder / ".clone-probe-copy";
    quarntest::writeFile(source, "probe");
    // A failed open gives -1, the ioctl then fails too, and the answer is false.
    int from = ::open(source.c_str(), O_RDONLY);
    int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool cloned = ::ioctl(to, FICLONE, from) == 0;
    ::close(from);
    ::close(to);
    fs::remove(source);
    fs::remove(target);
    return cloned;
}

void putScript(const fs::path& file, const std::string& body) {
    quarntest::writeFile(file, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, static_cast<fs::perms>(0755));
}

} // namespace migrationtest
