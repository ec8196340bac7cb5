#pragma once

#include <filesystem>
#include <string>

#include "QuarnSupport/QuarnError.h"

namespace quarn {

// A request to the local model server that was not sent: a program that is not the core folder's server
// listens on its port. The message names the port and what to do.
class PortTakenError : public QuarnError {
  public:
    using QuarnError::QuarnError;
};

// Whose program listens on the model server's port. Anything is sent only to a server of the core folder:
// one that a program of the folder launched and recorded on that port (OllamaServerRecord), whichever of
// the folder's programs uses it. A listener inside this very program or one of its ancestors counts as its
// own too, since they chose everything this program reads already. Anything else on the port is refused:
// another user's program, the server of another core folder, a program nobody recorded. The listening
// socket is found in the kernel's table, which names its owner even for another user's program.
namespace OllamaServerOwner {

// "포트 11534를 다른 프로그램이 쓰고 있다 — 그 프로그램(pid 4321)을 끝내야 로컬 모델을 쓸 수 있다", with
// `holder` in the parentheses when it is known.
std::string refusal(int port, const std::string& holder = {});

// Throws PortTakenError when a socket listening on `port` for connections to `address` is held by anything
// but the above, judged by the records of the core folder `coreFolder`. Nothing listening passes, unless
// `connected`: a connection was made there, so a listener that cannot be found is nobody's of ours.
// Reads the process table; any thread.
void check(const std::filesystem::path& coreFolder, const std::string& address, int port, bool connected);

} // namespace OllamaServerOwner

} // namespace quarn
