#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which team signed a program file. A signature is detached: "<file>.sig" beside the file names the team
// and holds an Ed25519 signature over the team identifier followed by the file's SHA-256, made with the
// team's private key and checked against the public keys trusted for that team.
namespace quarn::CodeSignature {

// Team identifier to the public keys (PEM, "-----BEGIN PUBLIC KEY-----") that sign for that team. A key
// vouches only for its own team: a signature counts only under a key listed for the team it claims.
using Trust = std::map<std::string, std::vector<std::string>, std::less<>>;

// The signing team of `file` when its signature verifies against a built-in key of the team it names;
// absent when the file or its signature is missing, unreadable or broken, when any byte changed after
// signing, when the signature names no team, or when the key that made it is not one of that team's.
// Never throws.
std::optional<std::string> teamIdentifier(const std::filesystem::path& file);
// The same against the given trust table.
std::optional<std::string> teamIdentifier(const std::filesystem::path& file, const Trust& trust);
// The same with the signature read from `signatureFile` instead of "<file>.sig", made for the role whose
// context is `role` (see sign): a signature made for another role does not verify.
std::optional<std::string> teamIdentifier(const std::filesystem::path& file, const Trust& trust,
                                          const std::filesystem::path& signatureFile, std::string_view role);

// The teams whose programs Dravik accepts, with their public keys.
const Trust& builtInTrust();

// "<file>.sig".
std::filesystem::path signatureURL(const std::filesystem::path& file);

// A team identifier is 1 to 64 ASCII letters and digits.
bool isValidTeam(std::string_view team);

// Signs `file` for `team` with an Ed25519 private key (PEM) and writes "<file>.sig". Throws
// std::invalid_argument for a bad team or key and file-system errors as they come.
void sign(const std::filesystem::path& file, const std::string& team, const std::string& privateKey);
// The same, written to `signatureFile`: a second signature of one file (a countersignature) lives beside
// the first under another name. `role` (one line ending in "\n", e.g. "dravik-bundle-maker-v1\n") goes
// in front of the signed message, so that one key serving two roles never lets one role's signature pass
// for the other's.
void sign(const std::filesystem::path& file, const std::string& team, const std::string& privateKey,
          const std::filesystem::path& signatureFile, std::string_view role);

struct KeyPair {
    std::string privateKey; // PEM, PKCS#8
    std::string publicKey;  // PEM, SubjectPublicKeyInfo
};

// A fresh Ed25519 key pair.
KeyPair generateKeyPair();

} // namespace quarn::CodeSignature
