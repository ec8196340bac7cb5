#include "VelCore/Catalog/Use.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<Use> {
    static constexpr auto list = std::tuple{field("kind", &Use::kind), field("argument", &Use::argument),
                                            field("optional", &Use::optional)};
};

VEL_EQUALITY(Use)

namespace {

// Space separators (category Zs) and the tab; line breaks are not trimmed.
bool isUseBlank(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The byte length of the UTF-8 sequence that starts with `lead`.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

char32_t decodeAt(std::string_view text, size_t at, size_t length) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) return lead;
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length && at + i < text.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return c;
}

std::string_view trimUseBlanks(std::string_view text) {
    while (!text.empty()) {
        size_t length = sequenceLength(static_cast<unsigned char>(text.front()));
        if (length > text.size() || !isUseBlank(decodeAt(text, 0, length))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back to the lead byte of the last character.
        size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        size_t length = text.size() - start;
        if (sequenceLength(static_cast<unsigned char>(text[start])) != length ||
            !isUseBlank(decodeAt(text, start, length)))
            break;
        text.remove_suffix(length);
    }
    return text;
}

} // namespace

std::optional<Use> Use::fromText(std::string_view text) {
    text = trimUseBlanks(text);
    Use use;
    if (text.ends_with('?')) {
        use.optional = true;
        text.remove_suffix(1);
    }
    // Split once, empty pieces dropped: leading colons give nothing, so ":llm" is "llm", "ocr:" is "ocr",
    // and the argument keeps any further colons.
    while (text.starts_with(':'))
        text.remove_prefix(1);
    std::string_view first = text;
    std::optional<std::string_view> second;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        first = text.substr(0, colon);
        if (colon + 1 < text.size()) second = text.substr(colon + 1);
    }
    if (first.empty()) return std::nullopt;
    auto kind = enumFromRawValue<Kind>(first);
    if (!kind) return std::nullopt;
    use.kind = *kind;
    if (second) use.argument = std::string(*second);
    if (use.kind == Kind::translate && !use.argument) return std::nullopt;
    return use;
}

std::string Use::description() const {
    std::string text(rawValue(kind));
    if (argument) text += ":" + *argument;
    if (optional) text += "?";
    return text;
}

void to_json(nlohmann::json& json, const Use& use) {
    json = use.description();
}

void from_json(const nlohmann::json& json, Use& use) {
    auto text = coding::decodeValue<std::string>(json);
    auto parsed = Use::fromText(text);
    if (!parsed) throw DecodingError::dataCorrupted("모르는 uses 항목: " + text);
    use = *parsed;
}

} // namespace vel
