/*
 * Signs and verifies messages through OpenSSL's EVP interface and derives raw public keys from PEM
 * private keys. Signing and key extraction load the PEM through one shared helper that throws on
 * other key types, while verification builds its key straight from the raw bytes. Each OpenSSL
 * object sits in a unique_ptr with its matching free function, so early returns and throws release
 * it too.
 */
#include "QuarnSupport/Ed25519.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

#include "QuarnSupport/CryptoAtExit.h"

namespace quarn::Ed25519 {

namespace {

struct EdKeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EdBioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct EdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EdKey = std::unique_ptr<EVP_PKEY, EdKeyDeleter>;
using EdBio = std::unique_ptr<BIO, EdBioDeleter>;
using EdContext = std::unique_ptr<EVP_MD_CTX, EdContextDeleter>;

const unsigned char* edBytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

EdKey privateKey(std::string_view pem) {
    EdBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EdKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Parsing alone is not enough: a PEM with an RSA key also yields a key object, so its type is
    // checked too.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw std::invalid_argument("the key is not an Ed25519 private key in PEM form");
    return key;
}

} // namespace

bool verify(std::string_view rawPublicKey, std::string_view signature, std::string_view message) {
    if (rawPublicKey.size() != publicKeyBytes || signature.size() != signatureBytes) return false;
    EdKey key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, edBytes(rawPublicKey), rawPublicKey.size()));
    EdContext context(EVP_MD_CTX_new());
    if (!key || !context) return false;
    // The digest argument is null because Ed25519 hashes the message itself; OpenSSL refuses a
    // separate digest here.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so only
    // exactly 1 counts as valid.
    return EVP_DigestVerify(context.get(), edBytes(signature), signature.size(), edBytes(message),
                            message.size()) == 1;
}

std::string sign(std::string_view privateKeyPEM, std::string_view message) {
    EdKey key = privateKey(privateKeyPEM);
    EdContext context(EVP_MD_CTX_new());
    std::string signature(signatureBytes, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written, which must again be
    // 64.
    size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       edBytes(message), message.size()) != 1 ||
        length != signatureBytes)
        throw std::runtime_error("signing failed");
    return signature;
}

std::string rawPublicKey(std::string_view privateKeyPEM) {
    EdKey key = privateKey(privateKeyPEM);
    std::string raw(publicKeyBytes, '\0');
    size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
        length != publicKeyBytes)
        throw std::runtime_error("could not read the public key");
    return raw;
}

} // namespace quarn::Ed25519
