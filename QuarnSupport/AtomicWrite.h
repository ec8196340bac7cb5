#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>

namespace quarn {

// Replaces `path` with `contents` all at once: a temporary file beside it is written, flushed to disk and
// renamed over it, so readers see either the old or the new contents. File-system errors are thrown naming
// `path`, never the hidden temporary (a full disk is the saved file's problem), and the temporary is gone; a
// destination that is not a regular file (a folder, FIFO, device or socket, also behind a link) is left as
// it is and refused with NotRegularFileError (see RegularFile.h), before anything is written.
void writeAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0644);

// The same for a file that must not exist yet: it appears whole or not at all, and an existing file (or
// anything else at that path, a dangling link included) is left untouched; that case is thrown as a
// filesystem error with EEXIST.
void writeNewFile(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0644);

// A fresh temporary file beside `target` that only its owner uses, for writers that fill it themselves
// (through `descriptor()` or by opening `path()`). `commit` flushes it to disk and renames it over the
// target, `commitNew` only where nothing is there yet (EEXIST otherwise); uncommitted it is removed. A
// target that is not a regular file is refused when the temporary is made and again at `commit`.
// File-system errors are thrown as std::filesystem::filesystem_error naming the target.
class TemporaryBeside {
  public:
    explicit TemporaryBeside(std::filesystem::path target, mode_t mode = 0644);
    ~TemporaryBeside();
    TemporaryBeside(const TemporaryBeside&) = delete;
    TemporaryBeside& operator=(const TemporaryBeside&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Open for writing until the file is committed.
    int descriptor() const { return descriptor_; }

    void commit();
    void commitNew();

  private:
    void place(bool replace);

    std::filesystem::path target_;
    std::filesystem::path path_;
    int descriptor_ = -1;
};

// Test seam: runs on the writing thread with the target of every temporary about to be placed (its bytes
// written, before the flush and rename); a failure it throws fails the write, and the temporary goes. The
// stand-in for a slow disk waits there. Set before any thread starts; none in the product.
void setBeforePlacing(std::function<void(const std::filesystem::path& target)> hook);

} // namespace quarn
