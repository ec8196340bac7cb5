#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// One record of how a model was tried.
struct ModelVerification {
    // Tool use tried under the Hermes agent.
    static constexpr std::string_view hermesTools = "hermes-tools";
    // Not yet tried there.
    static constexpr std::string_view hermesUntested = "hermes-untested";
    // Tried in this application's demos.
    static constexpr std::string_view appDemo = "dravik-demo";

    std::string purpose;
    std::optional<std::string> text;
    std::optional<std::string> date;
    std::optional<std::string> mac;
    std::optional<int64_t> firstAnswerSeconds;

    bool operator==(const ModelVerification&) const = default;
    size_t hash() const;
};

void to_json(nlohmann::json& json, const ModelVerification& verification);
void from_json(const nlohmann::json& json, ModelVerification& verification);

} // namespace quarn

template <> struct std::hash<quarn::ModelVerification> {
    size_t operator()(const quarn::ModelVerification& verification) const { return verification.hash(); }
};
