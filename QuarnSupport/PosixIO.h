#pragma once

#include <string_view>

namespace quarn {

// Writes all of `bytes` to `fd`, retrying on EINTR and short writes. False when the descriptor fails.
bool writeAll(int fd, std::string_view bytes);

} // namespace quarn
