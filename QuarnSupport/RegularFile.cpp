/*
 * Reads regular files whole under a size limit, and names or refuses paths that lead to something
 * else. Both public readers go through readLimited, which returns either the contents or a
 * finished message: readRegularFile throws that message, while readRegularFileIfPossible drops it.
 * The special-file check stands apart from reading: refuseSpecialFile asks specialFileKind, which
 * classifies the mode that stat reports, and turns a kind into NotRegularFileError.
 */
#include "QuarnSupport/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "QuarnSupport/Format.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SystemErrorText.h"

namespace quarn {

namespace {

// An empty file gives present but empty contents, so success is told by `contents` having a value,
// not by its length.
struct FileReadOutcome {
    std::optional<std::string> contents;
    std::string problem;
};

// Closes the descriptor on every return path of readLimited. Copying is deleted because two owners
// would close the same number twice, the second time perhaps after it was reused.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

FileReadOutcome readLimited(const std::filesystem::path& file, size_t limit) {
    std::string name = file.string();
    std::string notRegular = withParticle(name, Particle::topic) + " 일반 파일이 아니다";
    // Sockets cannot even be opened; a look first names them like every other special file.
    struct stat status {};
    // A failing stat is not reported here: the open below fails in its turn and its errno chooses
    // the message.
    if (::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return {std::nullopt, notRegular};
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; regular files ignore it.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        // Saved before the messages are built, since allocating strings may change errno.
        int error = errno;
        if (error == ENOENT) return {std::nullopt, name + " 파일이 없다"};
        return {std::nullopt, name + " 파일을 읽을 수 없다: " + systemErrorText(error)};
    }
    // Checked again on what was opened, in case the path changed in between.
    if (::fstat(fd.get(), &status) != 0) {
        return {std::nullopt, name + " 파일을 읽을 수 없다: " + systemErrorText(errno)};
    }
    if (!S_ISREG(status.st_mode))
        return {std::nullopt, withParticle(name, Particle::topic) + " 일반 파일이 아니다"};
    std::string tooLarge =
        name + " 파일이 너무 크다 (최대 " + Format::grouped(static_cast<int64_t>(limit)) + "바이트)";
    // The sign is tested first because a negative size would turn into a huge unsigned one. With a
    // limit of 4096, a size of 4096 passes and 4097 is refused.
    if (status.st_size > 0 && static_cast<uint64_t>(status.st_size) > limit) return {std::nullopt, tooLarge};

    // Files under /proc report no size, so the limit is also kept while reading.
    std::string contents;
    // A known size is read without regrowing the text (index files run to tens of megabytes).
    if (status.st_size > 0) contents.reserve(static_cast<size_t>(status.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            return {std::nullopt, name + " 파일을 읽을 수 없다: " + systemErrorText(errno)};
        }
        // Checked before appending, so the text never grows past the limit, even when the file
        // grew after fstat.
        if (contents.size() + static_cast<size_t>(count) > limit) return {std::nullopt, tooLarge};
        contents.append(buffer, static_cast<size_t>(count));
    }
    return {std::move(contents), {}};
}

} // namespace

std::string readRegularFile(const std::filesystem::path& file, size_t limit) {
    auto outcome = readLimited(file, limit);
    if (!outcome.contents) throw QuarnError(outcome.problem);
    return std::move(*outcome.contents);
}

// The word for a folder is also compared in NotRegularFileError's constructor to choose the error
// code, so the two must change together.
std::optional<std::string> specialFileKind(mode_t mode) {
    if (S_ISREG(mode)) return std::nullopt;
    if (S_ISDIR(mode)) return "폴더";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISCHR(mode)) return "문자 장치";
    if (S_ISBLK(mode)) return "블록 장치";
    if (S_ISSOCK(mode)) return "소켓";
    return "특수 파일";
}

std::optional<std::string> specialFileKind(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return specialFileKind(status.st_mode);
}

NotRegularFileError::NotRegularFileError(const std::filesystem::path& path, const std::string& kind)
    : std::filesystem::filesystem_error(
          "not a regular file", path,
          std::make_error_code(kind == "폴더" ? std::errc::is_a_directory : std::errc::not_supported)),
      description_(withParticle(path.string(), Particle::topic) + " 일반 파일이 아니다 (" + kind + ")") {}

// A path that stat cannot look at has no kind and passes, which lets writers create new files.
void refuseSpecialFile(const std::filesystem::path& path) {
    if (auto kind = specialFileKind(path)) throw NotRegularFileError(path, *kind);
}

std::optional<std::string> readRegularFileIfPossible(const std::filesystem::path& file, size_t limit) {
    return readLimited(file, limit).contents;
}

} // namespace quarn
