#include <iostream>

#include "Command.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/Format.h"

namespace quarnctl {
namespace {

// Free bytes on the volume that holds (or would hold) PATH.
int space(const Args& args) {
    if (args.size() != 1) return usageError("usage: space PATH");
    auto available = quarn::Downloader::availableSpace(args[0]);
    if (!available) {
        std::cerr << "quarnctl: free space of " << args[0] << " is unknown\n";
        return 1;
    }
    std::cout << *available << " bytes (" << quarn::Format::size(*available) << ")\n";
    return 0;
}

Registration spaceRegistration({"space", "space PATH",
                           "free space on the volume of PATH (nearest existing folder)", space});

} // namespace
} // namespace quarnctl
