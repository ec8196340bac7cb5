#include "VelCore/Run/RunFolders.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace vel::RunFolders {

namespace fs = std::filesystem;

namespace {

// Never destroyed: a signal's stop may call in while the program's statics go.
std::mutex& foldersMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::vector<fs::path>& folders() {
    static auto* made = new std::vector<fs::path>();
    return *made;
}

// rmdir removes a folder only when it is empty: a file saved meanwhile keeps it.
void removeIfEmpty(const fs::path& folder) noexcept {
    ::rmdir(folder.c_str());
}

} // namespace

void made(const fs::path& folder) {
    std::lock_guard guard(foldersMutex());
    folders().push_back(folder);
}

void finished(const fs::path& folder) noexcept {
    std::lock_guard guard(foldersMutex());
    auto& known = folders();
    auto found = std::find(known.begin(), known.end(), folder);
    if (found == known.end()) return;
    removeIfEmpty(folder);
    known.erase(found);
}

void removeEmpty() noexcept {
    std::lock_guard guard(foldersMutex());
    for (const auto& folder : folders())
        removeIfEmpty(folder);
}

} // namespace vel::RunFolders
