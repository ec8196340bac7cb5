#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/RawValue.h"

namespace vel {

// One capability a scenario needs, written as one text: "llm.second?", "translate:en", "image:a:b".
struct Use {
    enum class Kind {
        llm,
        llmSecond,
        llmFast,
        llmTools,
        vlm,
        embed,
        speech,
        tts,
        translate,
        ocr,
        image,
        mic,
        camera
    };

    Kind kind = Kind::llm;
    std::optional<std::string> argument{};
    // The scenario can do without it; a substitute is used when it is missing.
    bool optional = false;

    // The text form; none when the text is not a use.
    static std::optional<Use> fromText(std::string_view text);
    // The text form: the kind's raw value, ":" and the argument when there is one, "?" when optional.
    std::string description() const;

    bool operator==(const Use& other) const;
    size_t hash() const;
};

template <> struct EnumNames<Use::Kind> {
    static constexpr std::string_view names[] = {"llm",   "llm.second", "llm.fast", "llm.tools", "vlm",
                                                 "embed", "speech",     "tts",      "translate", "ocr",
                                                 "image", "mic",        "camera"};
};

// A single JSON string; a text that is no use fails with "모르는 uses 항목: " and the text as written.
void to_json(nlohmann::json& json, const Use& use);
void from_json(const nlohmann::json& json, Use& use);

} // namespace vel

template <> struct std::hash<vel::Use> {
    size_t operator()(const vel::Use& use) const { return use.hash(); }
};
