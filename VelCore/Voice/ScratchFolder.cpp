/*
 * Gives this program one private scratch folder and clears away folders whose programs ended
 * without removing theirs. A single Owned object makes the folder on first request: it sweeps the
 * base folder, creates a uniquely named directory, and puts a locked owner file in it. That lock
 * is the sign of life a sweep in another process tests, so it must be held from before the owner
 * file gets its name until the folder is deleted. One mutex covers creation and removal, and a
 * later request after a removal makes a fresh folder.
 */
#include "VelCore/Voice/ScratchFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SystemErrorText.h"

namespace vel::ScratchFolder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "dravik-";
// mkdtemp's six letters or digits.
constexpr size_t kRandomLength = 6;

// Exactly 13 characters: the seven of "dravik-" and six letters or digits. "dravik-a1B2c3" passes,
// "dravik-a1B2c" and "dravik-a1B2c_" do not.
bool isScratchName(const std::string& name) {
    if (name.size() != kPrefix.size() + kRandomLength || !name.starts_with(kPrefix)) return false;
    for (size_t index = kPrefix.size(); index < name.size(); ++index) {
        // The cast matters: isalnum is undefined for a negative char, which a byte of a non-ASCII
        // name can be.
        if (!std::isalnum(static_cast<unsigned char>(name[index]))) return false;
    }
    return true;
}

// Where `where` could not take a new folder and why: "/tmp/x: 폴더가 아니다" for a file in its place.
std::string whyNot(const fs::path& where, int error) {
    std::error_code code(error, std::generic_category());
    std::error_code ignored;
    // When the path does not exist or cannot be examined, the text for the system's own error
    // stays.
    if (fs::exists(where, ignored) && !fs::is_directory(where, ignored))
        code = make_error_code(quarn::FileProblem::notAFolder);
    return where.string() + ": " + quarn::systemErrorText(code);
}

// This program's folder and the locked owner file inside it; removed when the program exits.
class Owned {
  public:
    ~Owned() { remove(); }

    fs::path folder() {
        std::lock_guard guard(mutex_);
        if (folder_) return *folder_;
        const fs::path where = ScratchFolder::base();
        // Sweeping comes first, so it cannot meet this program's own half-made folder.
        sweep(where);
        // mkdtemp overwrites the six X in place, so afterwards the string holds the path really
        // made.
        std::string pattern = (where / (std::string(kPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw quarn::QuarnError("임시 폴더를 만들지 못했다: " + whyNot(where, errno));
        ::chmod(pattern.c_str(), 0700);
        const fs::path made(pattern);
        lockFD_ = lockedOwnerFile(made);
        // A folder without an owner file would be passed over by later sweeps, so it is deleted
        // here before throwing.
        if (lockFD_ < 0) {
            std::error_code ignored;
            fs::remove_all(made, ignored);
            throw quarn::QuarnError("임시 폴더를 만들지 못했다: " + where.string());
        }
        // Set only once the lock is held; after a throw it is still empty, and the next call
        // starts over.
        folder_ = made;
        return made;
    }

    // Harmless when no folder was made or it is already gone.
    void remove() noexcept {
        std::lock_guard guard(mutex_);
        if (folder_) {
            std::error_code ignored;
            fs::remove_all(*folder_, ignored);
        }
        // The lock goes last: while the files are being deleted, a sweep finds the owner file
        // locked or already missing and keeps away.
        if (lockFD_ >= 0) ::close(lockFD_);
        lockFD_ = -1;
        folder_.reset();
    }

  private:
    // The owner file is locked before it takes its name, so a sweep never finds it unlocked while its
    // owner lives.
    static int lockedOwnerFile(const fs::path& folder) {
        const fs::path made = folder / ".owner.new";
        // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to a program this one
        // starts, which could otherwise hold the lock after this one has ended.
        int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return -1;
        const pid_t pid = ::getpid();
        // Process id and start time on one line, the time 0 when it is not known. ownerHasEnded()
        // goes by the lock and does not read them.
        const std::string owner = std::to_string(pid) + " " +
                                  std::to_string(quarn::ProcessTable::startTime(pid).value_or(0)) + "\n";
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !quarn::writeAll(fd, owner) ||
            ::rename(made.c_str(), (folder / ownerFileName).c_str()) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::mutex mutex_;
    std::optional<fs::path> folder_;
    // -1 while no lock is held. The mutex guards this and folder_ together.
    int lockFD_ = -1;
};

// Built at the first call; its destructor runs at a normal exit and removes the folder.
Owned& owned() {
    static Owned instance;
    return instance;
}

// True when `folder` is this user's scratch folder whose owner file nobody holds locked.
bool ownerHasEnded(const fs::path& folder) {
    // lstat does not follow a symbolic link, so a link to a directory is refused.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    const fs::path owner = folder / ownerFileName;
    // Without O_NONBLOCK, opening a FIFO of this name would wait for a writer; the regular-file
    // test below then rejects it.
    int fd = ::open(owner.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    // The lock is tried last, only on this user's regular file. Getting it means no one else holds
    // it, and closing the descriptor gives it up again.
    bool ended = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                 ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return ended;
}

} // namespace

fs::path base() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        // An empty or relative value falls through to the next variable: with XDG_RUNTIME_DIR
        // "run" and TMPDIR "/var/tmp" the answer is "/var/tmp".
        if (value && *value == '/') return value;
    }
    return "/tmp";
}

fs::path ofThisProgram() {
    return owned().folder();
}

void remove() noexcept {
    owned().remove();
}

std::vector<fs::path> sweep(const fs::path& base) {
    std::vector<fs::path> removed;
    std::error_code error;
    fs::directory_iterator entries(base, error);
    // A base that cannot be opened gives an empty list, not an error.
    if (error) return removed;
    for (const auto& entry : entries) {
        if (!isScratchName(entry.path().filename().string())) continue;
        if (!ownerHasEnded(entry.path())) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
        // Looked up again because remove_all's error is ignored; a folder that is still there is
        // not reported.
        if (!fs::exists(fs::symlink_status(entry.path(), ignored))) removed.push_back(entry.path());
    }
    return removed;
}

} // namespace vel::ScratchFolder
