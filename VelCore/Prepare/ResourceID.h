#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// One thing a scenario may need prepared on this machine. Its text form is also the key of its made record
// in state.json, so the texts never change.
class ResourceID {
  public:
    // In declared order; the preparation order is another one (operator<=>).
    enum class Kind {
        ollama,
        model,
        appleIntelligence,
        speech,
        voice,
        translation,
        image,
        samples,
        index,
        judge,
        drama3,
        asr,
        qwenTTS,
    };

    // The server installation, so that decoders can fill a value in place.
    ResourceID() = default;

    static ResourceID ollama() { return ResourceID(Kind::ollama); }
    static ResourceID model(std::string tag) { return ResourceID(Kind::model, std::move(tag)); }
    static ResourceID appleIntelligence() { return ResourceID(Kind::appleIntelligence); }
    static ResourceID speech() { return ResourceID(Kind::speech); }
    // `locale` is a locale identifier; its first two letters name the language.
    static ResourceID voice(std::string locale) { return ResourceID(Kind::voice, std::move(locale)); }
    static ResourceID translation(std::string language) {
        return ResourceID(Kind::translation, std::move(language));
    }
    static ResourceID image() { return ResourceID(Kind::image); }
    static ResourceID samples(std::string setID) { return ResourceID(Kind::samples, std::move(setID)); }
    static ResourceID index(std::string corpusID) { return ResourceID(Kind::index, std::move(corpusID)); }
    static ResourceID judge(std::string setID) { return ResourceID(Kind::judge, std::move(setID)); }
    static ResourceID drama3() { return ResourceID(Kind::drama3); }
    static ResourceID asr() { return ResourceID(Kind::asr); }
    static ResourceID qwenTTS() { return ResourceID(Kind::qwenTTS); }

    // The id whose text form is exactly `text`, or none.
    static std::optional<ResourceID> fromText(std::string_view text);

    Kind kind() const { return kind_; }
    // The tag, locale, language or id of a payload case; empty for the others.
    const std::string& payload() const { return payload_; }
    bool hasPayload() const;

    // "ollama", "model:qwen3:8b", "apple:voice:ko-KR", ...
    std::string description() const;
    // 0 (the server) to 6 (judging sets): the step of preparation this id belongs to.
    int rank() const;

    bool operator==(const ResourceID& other) const {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }
    // Preparation order: rank, then the text form by code points.
    std::strong_ordering operator<=>(const ResourceID& other) const;

    size_t hash() const;

  private:
    explicit ResourceID(Kind kind, std::string payload = {}) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_ = Kind::ollama;
    std::string payload_;
};

// One JSON string, the text form. A text that names no id fails with a data-corrupted DecodingError
// described by the text itself.
void to_json(nlohmann::json& json, const ResourceID& id);
void from_json(const nlohmann::json& json, ResourceID& id);

} // namespace vel

template <> struct std::hash<vel::ResourceID> {
    size_t operator()(const vel::ResourceID& id) const noexcept { return id.hash(); }
};
