#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace vel {

// The raw values of an enumeration stored in catalogs as text, in case order: specialised beside each
// enumeration with `static constexpr std::string_view names[] = {…};`.
template <typename Enum> struct EnumNames;

template <typename Enum>
concept NamedEnum = std::is_enum_v<Enum> && requires {
    EnumNames<Enum>::names;
};

template <NamedEnum Enum> std::string_view rawValue(Enum value) {
    return EnumNames<Enum>::names[static_cast<size_t>(value)];
}

// The case whose raw value is exactly `raw` (case-sensitive), or none.
template <NamedEnum Enum> std::optional<Enum> enumFromRawValue(std::string_view raw) {
    const auto& names = EnumNames<Enum>::names;
    for (size_t index = 0; index < std::size(names); ++index) {
        if (names[index] == raw) return static_cast<Enum>(index);
    }
    return std::nullopt;
}

} // namespace vel
