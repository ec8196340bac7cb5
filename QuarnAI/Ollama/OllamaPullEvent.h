/*
 * Holds one pull progress line as plain values, with optional parts that may be absent, and lets
 * it serve as a key in unordered containers through the std::hash specialisation.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarn {

// One progress line of a pull.
struct OllamaPullEvent {
    std::string status{};
    std::optional<std::string> digest{};
    std::optional<int64_t> total{};
    std::optional<int64_t> completed{};
    std::optional<std::string> error{};

    bool operator==(const OllamaPullEvent&) const = default;
    size_t hash() const;

    bool isSuccess() const { return status == "success"; }
};

} // namespace quarn

template <> struct std::hash<quarn::OllamaPullEvent> {
    size_t operator()(const quarn::OllamaPullEvent& event) const { return event.hash(); }
};
