/*
 * Converts resource ids to and from their text form and defines their preparation order. Two
 * tables drive the conversion: whole texts for kinds without a payload, prefixes for those with
 * one. Together they hold each kind once, so fromText() undoes description(); JSON coding and the
 * order across kinds rest on the same texts.
 */
#include "VelCore/Prepare/ResourceID.h"

#include <nlohmann/json.hpp>

#include "VelCore/Catalog/DecodingError.h"

namespace vel {

namespace {

struct FixedResourceText {
    std::string_view text;
    ResourceID::Kind kind;
};

constexpr FixedResourceText fixedResourceTexts[] = {
    {"ollama", ResourceID::Kind::ollama},
    {"apple:intelligence", ResourceID::Kind::appleIntelligence},
    {"apple:speech:ko-KR", ResourceID::Kind::speech},
    {"image", ResourceID::Kind::image},
    {"voice:drama3", ResourceID::Kind::drama3},
    {"voice:qwen3-asr", ResourceID::Kind::asr},
    {"voice:qwen3-tts", ResourceID::Kind::qwenTTS},
};

struct ResourcePrefix {
    std::string_view prefix;
    ResourceID::Kind kind;
};

// No prefix here begins another, so the order of the entries does not affect parsing.
constexpr ResourcePrefix resourcePrefixes[] = {
    {"model:", ResourceID::Kind::model},
    {"apple:voice:", ResourceID::Kind::voice},
    {"apple:translation:", ResourceID::Kind::translation},
    {"samples:", ResourceID::Kind::samples},
    {"index:", ResourceID::Kind::index},
    {"judge:", ResourceID::Kind::judge},
};

// Code-point order of UTF-8 texts is their byte order, read unsigned.
std::strong_ordering compareCodePoints(std::string_view a, std::string_view b) {
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        // Where char is signed, bytes of non-ASCII text would be negative and sort before ASCII
        // without this cast.
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x <=> y;
    }
    // With equal common bytes the shorter text comes first: "ab" before "abc".
    return a.size() <=> b.size();
}

} // namespace

std::optional<ResourceID> ResourceID::fromText(std::string_view text) {
    for (const auto& fixed : fixedResourceTexts) {
        if (text == fixed.text) return ResourceID(fixed.kind);
    }
    for (const auto& prefixed : resourcePrefixes) {
        // The payload is everything after the prefix, further colons included: "model:qwen3:8b"
        // gives "qwen3:8b". An empty payload is accepted.
        if (text.starts_with(prefixed.prefix))
            return ResourceID(prefixed.kind, std::string(text.substr(prefixed.prefix.size())));
    }
    return std::nullopt;
}

bool ResourceID::hasPayload() const {
    for (const auto& prefixed : resourcePrefixes) {
        if (prefixed.kind == kind_) return true;
    }
    return false;
}

std::string ResourceID::description() const {
    for (const auto& fixed : fixedResourceTexts) {
        if (fixed.kind == kind_) return std::string(fixed.text);
    }
    for (const auto& prefixed : resourcePrefixes) {
        if (prefixed.kind == kind_) return std::string(prefixed.prefix) + payload_;
    }
    return {};
}

// Lower ranks are prepared first. A new kind needs a case here, or it sorts last with 7.
int ResourceID::rank() const {
    switch (kind_) {
    case Kind::ollama:
        return 0;
    case Kind::appleIntelligence:
    case Kind::speech:
    case Kind::voice:
    case Kind::translation:
        return 1;
    case Kind::model:
    case Kind::drama3:
    case Kind::asr:
    case Kind::qwenTTS:
        return 2;
    case Kind::samples:
        return 3;
    case Kind::index:
        return 4;
    case Kind::image:
        return 5;
    case Kind::judge:
        return 6;
    }
    return 7;
}

std::strong_ordering ResourceID::operator<=>(const ResourceID& other) const {
    if (auto byRank = rank() <=> other.rank(); byRank != 0) return byRank;
    // One case shares its prefix, so its payloads decide without building the texts.
    if (kind_ == other.kind_) return compareCodePoints(payload_, other.payload_);
    // Different kinds of one rank compare by full text, so "model:…" comes before "voice:drama3".
    return compareCodePoints(description(), other.description());
}

size_t ResourceID::hash() const {
    // Adding the kind separates ids that share a payload, such as the samples and the judge of one
    // set.
    return std::hash<std::string>()(payload_) * 31 + static_cast<size_t>(kind_);
}

void to_json(nlohmann::json& json, const ResourceID& id) {
    json = id.description();
}

void from_json(const nlohmann::json& json, ResourceID& id) {
    if (!json.is_string()) throw DecodingError::typeMismatch("String", json);
    const auto& text = json.get_ref<const std::string&>();
    auto parsed = ResourceID::fromText(text);
    if (!parsed) throw DecodingError::dataCorrupted(text);
    // Assigned only after parsing succeeded, so a failure leaves the target untouched.
    id = std::move(*parsed);
}

} // namespace vel
