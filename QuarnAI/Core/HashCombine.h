#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace quarn {

// Mixes the hash of `value` into `seed` (boost's recipe, widened to 64 bits).
template <typename T> void hashCombine(size_t& seed, const T& value);

namespace detail {

template <typename T> size_t hashOf(const T& value) {
    return std::hash<T>{}(value);
}

template <typename T> size_t hashOf(const std::optional<T>& value) {
    size_t seed = value ? 1 : 0;
    if (value) hashCombine(seed, *value);
    return seed;
}

template <typename T> size_t hashOf(const std::vector<T>& values) {
    size_t seed = values.size();
    for (const auto& value : values)
        hashCombine(seed, value);
    return seed;
}

} // namespace detail

template <typename T> void hashCombine(size_t& seed, const T& value) {
    seed ^= detail::hashOf(value) + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4);
}

// One hash over several fields, in order.
template <typename... Fields> size_t hashFields(const Fields&... fields) {
    size_t seed = 0;
    (hashCombine(seed, fields), ...);
    return seed;
}

} // namespace quarn
