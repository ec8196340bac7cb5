#include "Dravik/Model/App/DirectorySize.h"

#include <ftw.h>
#include <sys/stat.h>

#include <set>
#include <utility>

namespace dravik {

namespace {

struct SizeWalk {
    const quarn::CancelToken* token = nullptr;
    int64_t total = 0;
    // Inodes with more than one name, already counted.
    std::set<std::pair<dev_t, ino_t>> seen;
    unsigned visits = 0;
};

// nftw's callback takes no context; each thread walks with its own.
thread_local SizeWalk* currentSizeWalk = nullptr;

int countEntry(const char*, const struct stat* info, int type, struct FTW* where) {
    SizeWalk& walk = *currentSizeWalk;
    // Checking the token on every entry would cost more than the walk.
    if (++walk.visits % 256 == 0 && walk.token->isCancelled()) return FTW_STOP;
    if (where->level == 0 || type == FTW_NS || info == nullptr) return FTW_CONTINUE;
    if (type != FTW_D && type != FTW_DNR && type != FTW_DP && info->st_nlink > 1) {
        if (!walk.seen.emplace(info->st_dev, info->st_ino).second) return FTW_CONTINUE;
    }
    if (info->st_blocks > 0) walk.total += static_cast<int64_t>(info->st_blocks) * 512;
    return FTW_CONTINUE;
}

} // namespace

int64_t directorySize(const std::filesystem::path& folder, const quarn::CancelToken& token) {
    SizeWalk walk;
    walk.token = &token;
    SizeWalk* outer = std::exchange(currentSizeWalk, &walk);
    // FTW_PHYS: a link is an entry of its own, never the way into another folder.
    // A folder that cannot be walked counts what was reached: nothing, or the part before the failure.
    nftw(folder.c_str(), countEntry, 32, FTW_PHYS | FTW_ACTIONRETVAL);
    currentSizeWalk = outer;
    return walk.total;
}

} // namespace dravik
