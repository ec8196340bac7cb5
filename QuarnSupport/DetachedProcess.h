#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quarn {

// Starts a program that belongs to nobody: it leads a session of its own, has /dev/null as standard input,
// output and error and no other descriptors, default signal handling, and this process's environment and
// working directory. A short-lived intermediate process starts it, so it is never this process's child:
// nothing waits for it, it leaves no zombie behind and it outlives this process.
//
// Returns its pid (for logs; the pid is not ours to signal). Throws std::system_error when it cannot be
// started (missing program, no processes left). May be called from any thread.
pid_t startDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

} // namespace quarn
