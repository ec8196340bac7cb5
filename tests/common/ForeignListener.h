#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quarntest {

// Another program on a loopback port, as a stranger's proxy would be: a child process that listens on
// 127.0.0.1, answers every request with the pinned model server's version reply, and keeps every byte it
// receives and a mark for every connection in files of its own. Killed when dropped.
class ForeignListener {
  public:
    // Listens on `port` (0: any free port); with `user`, its socket and process belong to that user, as
    // another person's program would (only a program run as root can do that). Throws std::runtime_error
    // when it cannot.
    explicit ForeignListener(int port = 0, std::optional<uid_t> user = std::nullopt);
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Every byte received so far, all connections together.
    std::string received() const;
    // The connections accepted so far.
    size_t connections() const;

  private:
    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace quarntest
