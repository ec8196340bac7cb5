#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// Where a model runs or who provides it. Compared and hashed by case.
struct ModelKind {
    enum Value {
        anthropic,
        openai,
        openrouter,
        ollama,
        mlx,
        lmstudio,
        otherLocal,
        hermes,
        chatgpt,
        grok,
        claude,
        xai,
    };

    constexpr ModelKind(Value value) : value(value) {}
    bool operator==(const ModelKind&) const = default;

    static const std::array<ModelKind, 12>& allCases();
    // The case whose raw value is exactly `raw`; nullopt for anything else.
    static std::optional<ModelKind> fromRawValue(std::string_view raw);

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view title() const;
    std::optional<std::string> providerID() const;
    std::optional<std::string> apiKeyVariable() const;
    std::optional<std::string> baseURL() const;

    bool isLocal() const;
    bool isRemote() const;
    bool isSubscription() const;
    bool isOAuthSubscription() const;

    Value value;
};

} // namespace quarn

// Encoded as the raw value. Decoding needs a string; an unknown string becomes `hermes`.
template <> struct nlohmann::adl_serializer<quarn::ModelKind> {
    static void to_json(nlohmann::json& json, const quarn::ModelKind& kind);
    static quarn::ModelKind from_json(const nlohmann::json& json);
};

template <> struct std::hash<quarn::ModelKind> {
    size_t operator()(const quarn::ModelKind& kind) const noexcept { return std::hash<int>()(kind.value); }
};
