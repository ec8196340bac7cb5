#pragma once

namespace quarntest {

// A loopback port that refuses connections: bound, so nobody else takes it, but not listening. Release
// it to start a server on it.
class ClosedPort {
  public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }
    void release();

  private:
    int socket_ = -1;
    int port_ = 0;
};

} // namespace quarntest
