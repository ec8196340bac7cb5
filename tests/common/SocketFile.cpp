#include "common/SocketFile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quarntest {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes a descriptor at scope end.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

void makeSocketFile(const std::filesystem::path& path) {
    Descriptor folder{::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) fail("open");
    // The descriptor's entry in /proc leads into the folder, and is short whatever the folder's path.
    const std::string address = "/proc/self/fd/" + std::to_string(folder.fd) + "/" + path.filename().string();
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    if (address.size() >= sizeof name.sun_path) {
        errno = ENAMETOOLONG;
        fail("bind");
    }
    address.copy(name.sun_path, address.size());
    Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) fail("socket");
    if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0) fail("bind");
}

} // namespace quarntest
