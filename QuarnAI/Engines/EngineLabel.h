#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// How an engine or on-device service is named on screen and in the call log.
struct EngineLabel {
    enum class Kind { apple, ollama, vision, speech, voice, translation, image, embedding };

    // Stable key, also the label's identity in lists ("apple.fm").
    std::string id{};
    std::string title{};
    // Second line: technology or runner.
    std::string detail{};
    Kind kind = Kind::apple;

    bool operator==(const EngineLabel&) const = default;
    size_t hash() const;

    // The fixed labels of the on-device services, built once on first use.
    static const EngineLabel& apple();
    static const EngineLabel& speech();
    static const EngineLabel& voice();
    static const EngineLabel& vision();
    static const EngineLabel& translation();

    static std::string_view kindName(Kind kind);
    static std::optional<Kind> kindNamed(std::string_view name);
};

// All four keys are required; an unknown kind cannot be read.
void to_json(nlohmann::json& json, const EngineLabel& label);
void from_json(const nlohmann::json& json, EngineLabel& label);

} // namespace quarn

template <> struct std::hash<quarn::EngineLabel> {
    size_t operator()(const quarn::EngineLabel& label) const { return label.hash(); }
};
