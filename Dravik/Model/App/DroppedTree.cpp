/*
 * Lists a folder held open by its descriptor and resolves names below it without letting a link
 * lead outside. open() pins the folder and notes its real path, walk() lists the entries through
 * descriptors opened from their parents, and resolve() turns one relative path into an O_PATH
 * descriptor. resolve() asks openat2 first and leaves to resolveByComponents() what the kernel's
 * answer does not settle. The one state shared between trees is treeWithoutOpenat2, which spares
 * later calls a system call known to be absent.
 */
#include "Dravik/Model/App/DroppedTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

namespace dravik {

namespace fs = std::filesystem;

namespace {

// As many links as the system follows on one path.
constexpr int treeLinkLimit = 40;

// Set once the kernel turns out not to have openat2.
std::atomic<bool> treeWithoutOpenat2{false};

// Reads the link through its own descriptor with an empty path, so the target belongs to the very
// link that was examined. An empty result means failure.
std::string treeLinkTarget(int link) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
        if (length < 0) return {};
        // readlinkat cuts a long target without saying so, so only a length below the buffer's
        // proves it whole: 256 bytes in a buffer of 256 are read again with 512.
        if (static_cast<size_t>(length) < target.size()) {
            target.resize(static_cast<size_t>(length));
            return target;
        }
        if (target.size() >= 64 * 1024) return {};
        target.resize(target.size() * 2);
    }
}

// The root is dropped, so "/a/b" gives "a" and "b". A trailing slash gives an empty last part,
// which makes "file/" fail as ENOTDIR later on.
std::vector<std::string> treeComponents(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path.relative_path())
        parts.push_back(part.string());
    return parts;
}

} // namespace

OwnedDescriptor::~OwnedDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
    // Moving onto itself would close the descriptor and then keep its number.
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

std::pair<std::optional<DroppedTree>, int> DroppedTree::open(const fs::path& path) {
    OwnedDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return {std::nullopt, errno};
    std::error_code error;
    // Asked of the open descriptor, so it names the folder actually held. When this fails the path
    // stays empty, and resolveByComponents() then takes an absolute link target as outside.
    const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(folder.get()), error);
    return {DroppedTree(std::move(folder), error ? std::string() : real.string()), 0};
}

std::vector<DroppedTree::Listed> DroppedTree::walk(size_t limit, bool& more) const {
    more = false;
    std::vector<Listed> listed;
    struct Level {
        std::unique_ptr<DIR, int (*)(DIR*)> folder;
        fs::path relative;
    };
    // The folders being read, the deepest last. Each one below the top has an entry in the list,
    // so `limit` also bounds how many stay open at once.
    std::vector<Level> levels;
    // Takes over the descriptor: the stream closes it on success, this function on failure. errno
    // is saved before close() can change it.
    const auto enter = [&levels](int descriptor, fs::path relative) {
        DIR* folder = ::fdopendir(descriptor);
        if (folder == nullptr) {
            const int error = errno;
            ::close(descriptor);
            return error;
        }
        levels.push_back(Level{{folder, ::closedir}, std::move(relative)});
        return 0;
    };
    // Opened anew rather than duplicated: a duplicate would share its read position with folder_,
    // and a second walk would start where the first ended.
    const int top = ::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0 || enter(top, {}) != 0) return listed;
    while (!levels.empty()) {
        Level& level = levels.back();
        const dirent* entry = ::readdir(level.folder.get());
        if (entry == nullptr) {
            // Closes this folder; the next round goes on in its parent where that left off.
            levels.pop_back();
            continue;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // Tested only once a further entry is in hand: with a limit of 200, exactly 200 entries
        // leave `more` false and a 201st sets it.
        if (listed.size() >= limit) {
            more = true;
            break;
        }
        const int at = ::dirfd(level.folder.get());
        Listed item{
            .relative = level.relative / entry->d_name, .folder = entry->d_type == DT_DIR, .unopened = 0};
        // Some file systems do not give the type while listing. The link itself is examined, so a
        // link to a folder does not count as a folder.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            item.folder =
                ::fstatat(at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        if (item.folder) {
            const int inner = ::openat(at, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // enter() may grow `levels` and so invalidate `level`, which must not be used after
            // this call.
            const int error = inner < 0 ? errno : enter(inner, item.relative);
            // Swapped for a link or a file since it was listed: what it is now is for the reading to say.
            if (error == ELOOP || error == ENOTDIR) {
                item.folder = false;
            } else {
                item.unopened = error;
            }
        }
        // The folder entered above is read from the next round on, so it still stands before what
        // it holds.
        listed.push_back(std::move(item));
    }
    return listed;
}

DroppedTree::Resolved DroppedTree::resolve(const fs::path& relative) const {
    // Relaxed order is enough: the flag guards no other data, and a thread that misses it merely
    // makes one more failing call.
    if (!treeWithoutOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        // The kernel asks for another try when a rename raced the walk up a "..".
        for (int attempt = 0; attempt < 3; ++attempt) {
            const long opened = ::syscall(SYS_openat2, folder_.get(), relative.c_str(), &how, sizeof how);
            if (opened >= 0) return Resolved{.descriptor = OwnedDescriptor(static_cast<int>(opened))};
            const int error = errno;
            // After three such answers the loop ends and the components decide.
            if (error == EAGAIN || error == EINTR) continue;
            if (error == ENOSYS) treeWithoutOpenat2.store(true, std::memory_order_relaxed);
            // Out of the folder, or an absolute link that may name a place in it, or a kernel without
            // openat2 or its flags: the components tell.
            if (error == ENOSYS || error == EXDEV || error == EINVAL || error == E2BIG) break;
            return Resolved{.error = error};
        }
    }
    return resolveByComponents(relative);
}

// Keeps a queue of names still to go and a stack of folders entered. For "a/../b", "a" is opened
// and pushed, ".." pops it, and "b" is opened from the dropped folder again.
DroppedTree::Resolved DroppedTree::resolveByComponents(const fs::path& relative) const {
    // The folders entered below the dropped one, each opened from the one before it.
    std::vector<OwnedDescriptor> entered;
    const auto current = [&] { return entered.empty() ? folder_.get() : entered.back().get(); };
    const auto parts = treeComponents(relative);
    std::deque<std::string> pending(parts.begin(), parts.end());
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (entered.empty()) return Resolved{.outside = true};
            // Goes back to the folder really passed through; asking the system for ".." could lead
            // elsewhere if the folder was moved meanwhile.
            entered.pop_back();
            continue;
        }
        // Opens a link itself instead of following it, so fstat and treeLinkTarget() see the same
        // object even if the name is swapped.
        OwnedDescriptor next(::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return Resolved{.error = errno};
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return Resolved{.error = errno};
        if (S_ISLNK(info.st_mode)) {
            // Counted over the whole path, so links that point at each other end here.
            if (++links > treeLinkLimit) return Resolved{.error = ELOOP};
            const fs::path target = treeLinkTarget(next.get());
            if (target.empty()) return Resolved{.error = ENOENT};
            auto followed = treeComponents(target);
            if (target.is_absolute()) {
                // Named from the root: followed only to a place below the folder.
                const auto root = treeComponents(realPath_);
                // Compared by whole components: with the folder at "/m/drop", "/m/drop/a" leaves
                // "a", while "/m/dropped/a" is outside.
                if (realPath_.empty() || followed.size() < root.size() ||
                    !std::equal(root.begin(), root.end(), followed.begin()))
                    return Resolved{.outside = true};
                followed.erase(followed.begin(), followed.begin() + static_cast<std::ptrdiff_t>(root.size()));
                // What remains counts from the dropped folder. A relative target keeps the stack
                // instead, as it counts from the folder holding the link.
                entered.clear();
            }
            // The target goes before the names still to come: "l/z" with l pointing to "x/y"
            // leaves "x", "y", "z".
            pending.insert(pending.begin(), followed.begin(), followed.end());
            continue;
        }
        if (pending.empty()) return Resolved{.descriptor = std::move(next)};
        if (!S_ISDIR(info.st_mode)) return Resolved{.error = ENOTDIR};
        entered.push_back(std::move(next));
    }
    // The path ends at a folder ("a/..", a link to one).
    const int copy = ::fcntl(current(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Resolved{.error = errno};
    // A duplicate is handed out because the current descriptor belongs to folder_ or `entered`,
    // which close their own.
    return Resolved{.descriptor = OwnedDescriptor(copy)};
}

} // namespace dravik
