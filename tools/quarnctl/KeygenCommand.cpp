#include <filesystem>
#include <iostream>

#include "Command.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/CodeSignature.h"

namespace quarnctl {
namespace {

namespace fs = std::filesystem;

// Anything at the path, a dangling link included.
bool occupied(const fs::path& path) {
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    return !error && status.type() != fs::file_type::not_found;
}

bool samePlace(const fs::path& a, const fs::path& b) {
    std::error_code error;
    auto first = fs::weakly_canonical(fs::absolute(a), error);
    if (error) return a == b;
    auto second = fs::weakly_canonical(fs::absolute(b), error);
    if (error) return a == b;
    return first == second;
}

// A signing key pair. Keys are never overwritten: a lost private key cannot be made again. The private
// key, readable by its owner only, is written first, and only when both paths are free.
int keygen(const Args& args) {
    if (args.size() != 2) return usageError("usage: keygen PRIVATE.pem PUBLIC.pem");
    const fs::path privatePath = args[0];
    const fs::path publicPath = args[1];
    if (args[0].empty() || args[1].empty()) return usageError("keygen needs two file names");
    if (samePlace(privatePath, publicPath))
        return usageError("PRIVATE.pem and PUBLIC.pem must be two different files");
    for (const auto& path : {privatePath, publicPath}) {
        if (!occupied(path)) continue;
        std::cerr << "quarnctl: " << path.string() << " already exists; keygen never replaces a key\n";
        return 1;
    }

    auto pair = quarn::CodeSignature::generateKeyPair();
    quarn::writeNewFile(privatePath, pair.privateKey, 0600);
    try {
        quarn::writeNewFile(publicPath, pair.publicKey, 0644);
    } catch (...) {
        // Half a pair is of no use; the private key was made just now and nothing else has it.
        std::error_code ignored;
        fs::remove(privatePath, ignored);
        throw;
    }
    std::cout << "wrote " << privatePath.string() << " (private) and " << publicPath.string()
              << " (public)\n";
    return 0;
}

Registration
    keygenRegistration({"keygen", "keygen PRIVATE.pem PUBLIC.pem",
                  "makes an Ed25519 key pair for `sign` (same as openssl genpkey -algorithm ed25519); "
                  "refuses files that exist",
                  keygen});

} // namespace
} // namespace quarnctl
