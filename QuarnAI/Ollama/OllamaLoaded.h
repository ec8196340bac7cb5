#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// A model held in the server's memory as "api/ps" lists it.
struct OllamaLoaded {
    std::string name{};
    int64_t sizeVRAM = 0;
    std::optional<int64_t> contextLength{};
    std::optional<std::string> runner{};

    bool operator==(const OllamaLoaded&) const = default;
    size_t hash() const;

    // One entry of the "api/ps" reply; absent without a string "name".
    static std::optional<OllamaLoaded> fromPsEntry(const nlohmann::json& entry);
};

} // namespace quarn

template <> struct std::hash<quarn::OllamaLoaded> {
    size_t operator()(const quarn::OllamaLoaded& loaded) const { return loaded.hash(); }
};
