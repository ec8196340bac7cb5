#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quarn {

// Incremental SHA-256 (OpenSSL EVP). Not copyable; one owner feeds it.
class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    void update(const void* bytes, size_t count);
    // The digest of everything fed so far; the hasher cannot be fed afterwards.
    Digest finish();

    // Lower-case hexadecimal, two digits per byte.
    static std::string hex(const Digest& digest);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace quarn
