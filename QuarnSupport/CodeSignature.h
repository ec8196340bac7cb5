#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which team signed a program file. A signature is detached: "<file>.sig" beside the file names the team
// and holds an Ed25519 signature over the team identifier followed by the file's SHA-256, made with the
// team's private key and checked against known public keys.
namespace quarn::CodeSignature {

// The signing team of `file` when its signature verifies against a built-in public key; absent when the
// file or its signature is missing, unreadable or broken, when any byte changed after signing, or when
// the signature names no team. Never throws.
std::optional<std::string> teamIdentifier(const std::filesystem::path& file);
// The same against the given public keys (PEM, "-----BEGIN PUBLIC KEY-----").
std::optional<std::string> teamIdentifier(const std::filesystem::path& file,
                                          const std::vector<std::string>& publicKeys);

// The public keys (PEM) of the teams whose programs Dravik accepts.
const std::vector<std::string>& builtInKeys();

// "<file>.sig".
std::filesystem::path signatureURL(const std::filesystem::path& file);

// A team identifier is 1 to 64 ASCII letters and digits.
bool isValidTeam(std::string_view team);

// Signs `file` for `team` with an Ed25519 private key (PEM) and writes "<file>.sig". Throws
// std::invalid_argument for a bad team or key and file-system errors as they come.
void sign(const std::filesystem::path& file, const std::string& team, const std::string& privateKey);

struct KeyPair {
    std::string privateKey; // PEM, PKCS#8
    std::string publicKey;  // PEM, SubjectPublicKeyInfo
};

// A fresh Ed25519 key pair.
KeyPair generateKeyPair();

} // namespace quarn::CodeSignature
