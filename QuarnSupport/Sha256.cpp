/*
 * Computes SHA-256 through OpenSSL's EVP interface: the constructor starts the digest, update
 * feeds it piece by piece and finish closes it. Any OpenSSL failure becomes a std::runtime_error.
 */
#include "QuarnSupport/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "QuarnSupport/CryptoAtExit.h"

namespace quarn {

struct Sha256::Context {
    EVP_MD_CTX* context = nullptr;
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->context = EVP_MD_CTX_new();
    // If this throws, the already built context_ member still frees the OpenSSL context.
    if (!context_->context || EVP_DigestInit_ex(context_->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    update(bytes.data(), bytes.size());
}

void Sha256::update(const void* bytes, size_t count) {
    // An empty view may hold a null pointer, which thus never reaches OpenSSL.
    if (count == 0) return;
    if (EVP_DigestUpdate(context_->context, bytes, count) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->context, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 finish failed");
    return digest;
}

std::string Sha256::hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (uint8_t byte : digest) {
        // High half first: 0x3f gives "3", then "f".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

} // namespace quarn
