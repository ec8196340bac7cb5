/*
 * Supplies the fixed labels of the on-device services and converts labels to and from JSON. A
 * single table pairs each kind with its text, and both lookups scan it, so writing and reading use
 * the same names. Kinds are stored as text, which keeps saved labels independent of the enum's
 * order.
 */
#include "QuarnAI/Engines/EngineLabel.h"

#include <array>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"

namespace quarn {

namespace {

using Kind = EngineLabel::Kind;

// A new kind needs a row here and a larger array size; without a row its name comes back empty and
// it cannot be read again.
constexpr std::array<std::pair<Kind, std::string_view>, 8> kindNames{{
    {Kind::apple, "apple"},
    {Kind::ollama, "ollama"},
    {Kind::vision, "vision"},
    {Kind::speech, "speech"},
    {Kind::voice, "voice"},
    {Kind::translation, "translation"},
    {Kind::image, "image"},
    {Kind::embedding, "embedding"},
}};

} // namespace

size_t EngineLabel::hash() const {
    return hashFields(id, title, detail, static_cast<int>(kind));
}

const EngineLabel& EngineLabel::apple() {
    // A local static is built once, even if several threads make the first call, and the returned
    // reference stays valid until the program exits.
    static const EngineLabel label{"apple.fm", "Apple Intelligence", "온디바이스 기본 모델", Kind::apple};
    return label;
}

const EngineLabel& EngineLabel::speech() {
    static const EngineLabel label{"apple.speech", "Apple 음성 인식", "SpeechAnalyzer · 온디바이스",
                                   Kind::speech};
    return label;
}

const EngineLabel& EngineLabel::voice() {
    static const EngineLabel label{"apple.voice", "espeak-ng 음성 합성", "espeak-ng", Kind::voice};
    return label;
}

const EngineLabel& EngineLabel::vision() {
    static const EngineLabel label{"apple.vision", "Tesseract 문서 인식", "Tesseract · 온디바이스",
                                   Kind::vision};
    return label;
}

const EngineLabel& EngineLabel::translation() {
    static const EngineLabel label{"apple.translation", "Apple 번역", "Translation · 기기 번역",
                                   Kind::translation};
    return label;
}

std::string_view EngineLabel::kindName(Kind kind) {
    for (const auto& [candidate, name] : kindNames) {
        if (candidate == kind) return name;
    }
    return {};
}

std::optional<EngineLabel::Kind> EngineLabel::kindNamed(std::string_view name) {
    for (const auto& [kind, candidate] : kindNames) {
        if (candidate == name) return kind;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, const EngineLabel& label) {
    json = nlohmann::json{{"id", label.id},
                          {"title", label.title},
                          {"detail", label.detail},
                          {"kind", EngineLabel::kindName(label.kind)}};
}

void from_json(const nlohmann::json& json, EngineLabel& label) {
    auto kindText = json.at("kind").get<std::string>();
    auto kind = EngineLabel::kindNamed(kindText);
    // Checked before `label` is written, so an unknown kind leaves it untouched. A missing key or
    // a value of the wrong type throws from the JSON library instead.
    if (!kind) throw std::invalid_argument("unknown engine kind \"" + kindText + "\"");
    label.id = json.at("id").get<std::string>();
    label.title = json.at("title").get<std::string>();
    label.detail = json.at("detail").get<std::string>();
    label.kind = *kind;
}

} // namespace quarn
