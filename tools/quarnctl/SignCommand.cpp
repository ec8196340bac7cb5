#include <iostream>

#include "Command.h"
#include "QuarnSupport/CodeSignature.h"
#include "QuarnSupport/RegularFile.h"

namespace quarnctl {
namespace {

// Writes FILE.sig: the team and an Ed25519 signature over it and the file's SHA-256.
int sign(const Args& arguments) {
    Args args = arguments;
    auto key = takeOption(args, "--key");
    auto team = takeOption(args, "--team");
    if (!key || !team || args.size() != 1)
        return usageError("usage: sign FILE --key PRIVATE.pem --team TEAM");
    quarn::CodeSignature::sign(args[0], *team, quarn::readRegularFile(*key, quarn::FileLimit::tiny));
    std::cout << "wrote " << quarn::CodeSignature::signatureURL(args[0]).string() << "\n";
    return 0;
}

Registration signRegistration({"sign", "sign FILE --key PRIVATE.pem --team TEAM",
                           "writes FILE.sig, a detached Ed25519 signature naming TEAM", sign});

} // namespace
} // namespace quarnctl
