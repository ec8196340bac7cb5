#pragma once

#include <string_view>

namespace quarn {

// Writes all of `bytes` to `fd`, retrying on EINTR and short writes. False when the descriptor fails.
bool writeAll(int fd, std::string_view bytes);

// The same for a pipe whose reader may be gone: a broken pipe is the error EPIPE, never SIGPIPE, whatever
// the program does with that signal. 0 when everything was written, else the error number.
int writeAllWithoutSignal(int fd, std::string_view bytes);

} // namespace quarn
