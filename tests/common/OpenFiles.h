#pragma once

#include <sys/types.h>

#include <filesystem>

namespace quarntest {

// How many open descriptors of process `pid` name `file`. A waiter that has opened a lock file is at the
// lock: the sign a test waits for before it checks what the waiter must not have done, instead of a spell
// of time that a loaded machine may spend before the waiter even got there.
int descriptorsOn(const std::filesystem::path& file, pid_t pid);
// The same for this program.
int descriptorsOn(const std::filesystem::path& file);

// Bytes written to the pipe on descriptor `fd` of process `pid` that nobody has read yet; -1 when it cannot
// be told. Zero after a write: the process has read what it was sent.
int unreadPipeBytes(pid_t pid, int fd);

} // namespace quarntest
