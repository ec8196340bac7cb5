#pragma once

#include <string>
#include <string_view>

// Ed25519 signatures over raw bytes (OpenSSL EVP). Public keys travel in their 32-byte raw form, private
// keys as PEM (PKCS#8, what `openssl genpkey -algorithm ed25519` writes).
namespace quarn::Ed25519 {

inline constexpr size_t publicKeyBytes = 32;
inline constexpr size_t signatureBytes = 64;

// True when `signature` is a valid signature of `message` under the raw public key. A key that is not a
// valid Ed25519 key (for example not 32 bytes long) verifies nothing. Never throws.
bool verify(std::string_view rawPublicKey, std::string_view signature, std::string_view message);

// The 64-byte signature of `message`. Throws std::invalid_argument when `privateKeyPEM` is not an Ed25519
// private key.
std::string sign(std::string_view privateKeyPEM, std::string_view message);

// The raw public key that belongs to the private key; std::invalid_argument as `sign`.
std::string rawPublicKey(std::string_view privateKeyPEM);

} // namespace quarn::Ed25519
