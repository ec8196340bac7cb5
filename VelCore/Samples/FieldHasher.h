#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vel {

// FNV-1a over fields fed in a fixed order, for the hashes of the sample value types. Texts go in behind
// their length so that field boundaries count.
class FieldHasher {
  public:
    void bytes(const void* data, size_t size) {
        const auto* byte = static_cast<const unsigned char*>(data);
        for (size_t index = 0; index < size; ++index) {
            value_ ^= byte[index];
            value_ *= 0x100000001b3ULL;
        }
    }
    void integer(uint64_t number) { bytes(&number, sizeof number); }
    void marker(bool present) {
        const unsigned char byte = present ? 1 : 0;
        bytes(&byte, 1);
    }
    void text(std::string_view text) {
        integer(text.size());
        bytes(text.data(), text.size());
    }
    size_t value() const { return static_cast<size_t>(value_); }

  private:
    uint64_t value_ = 0xcbf29ce484222325ULL;
};

} // namespace vel
