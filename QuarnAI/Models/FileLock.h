#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "QuarnSupport/CancelToken.h"

namespace quarn {

// An exclusive flock on a lock file shared by the sibling applications (one model download, one Python
// build at a time). The lock file is created (0644) with its folder and never deleted. Since flock belongs
// to the open file, two threads of one program exclude each other as two programs do.
class FileLock {
  public:
    // How often a held lock is tried again.
    static constexpr std::chrono::milliseconds pollInterval{500};

    // Waits, with no time limit, until the lock is held, trying again every `poll`. Throws the file system's
    // error when the folder cannot be made, a QuarnError naming the file when it cannot be opened (running
    // unlocked would let two programs write the same files), and CancellationError once `token` is
    // cancelled.
    explicit FileLock(const std::filesystem::path& file, const CancelToken& token = CancelToken::current(),
                      std::chrono::milliseconds poll = pollInterval);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

// Runs `body` while holding the lock on `file`, and passes its result or failure on; the lock is let go
// in every case.
template <typename Body>
auto withFileLock(const std::filesystem::path& file, Body&& body,
                  const CancelToken& token = CancelToken::current()) -> std::invoke_result_t<Body&> {
    FileLock lock(file, token);
    return body();
}

} // namespace quarn
