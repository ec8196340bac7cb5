#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace quarn {

// Writes all of `bytes` to `fd`, retrying on EINTR and short writes. False when the descriptor fails.
bool writeAll(int fd, std::string_view bytes);

// The same for a pipe whose reader may be gone: a broken pipe is the error EPIPE, never SIGPIPE, whatever
// the program does with that signal. 0 when everything was written, else the error number.
int writeAllWithoutSignal(int fd, std::string_view bytes);

// Opens `file` to append to it as a log: created with `mode` when missing, never through a symbolic link,
// never blocking, and only when it is a regular file (opening a FIFO for writing waits for a reader, a
// device would take the lines). -1 with errno set otherwise: ENOTSUP (EISDIR for a folder) when the path
// names something other than a regular file.
int openLogForAppend(const std::filesystem::path& file, mode_t mode);

} // namespace quarn
