#include <iostream>

#include "Command.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/CodeSignature.h"

namespace quarnctl {
namespace {

// A signing key pair; the private key is readable by its owner only and never belongs in the repository.
int keygen(const Args& args) {
    if (args.size() != 2) return usageError("usage: keygen PRIVATE.pem PUBLIC.pem");
    auto pair = quarn::CodeSignature::generateKeyPair();
    quarn::writeAtomically(args[0], pair.privateKey, 0600);
    quarn::writeAtomically(args[1], pair.publicKey, 0644);
    std::cout << "wrote " << args[0] << " (private) and " << args[1] << " (public)\n";
    return 0;
}

Registration registration(
    {"keygen", "keygen PRIVATE.pem PUBLIC.pem",
     "makes an Ed25519 key pair for `sign` (same as openssl genpkey -algorithm ed25519)", keygen});

} // namespace
} // namespace quarnctl
