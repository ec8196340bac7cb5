/*
 * Turns a Use into its one-line text and back, and stores that text as a single JSON string.
 * from_json goes through fromText and to_json through description, so the text form is defined in
 * those two functions alone.
 */
#include "VelCore/Catalog/Use.h"

#include "VelCore/Catalog/Blanks.h"
#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<Use> {
    static constexpr auto list = std::tuple{field("kind", &Use::kind), field("argument", &Use::argument),
                                            field("optional", &Use::optional)};
};

// Only equality is generated from the field list; the JSON functions are written by hand below
// because the value is one string, not an object.
VEL_EQUALITY(Use)

std::optional<Use> Use::fromText(std::string_view text) {
    text = trimBlanks(text);
    Use use;
    // The mark comes off before the split, so "translate:en?" gives the argument "en" and not
    // "en?".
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
        // Only the first colon splits: "image:a:b" gives "image" and "a:b".
        if (colon + 1 < text.size()) second = text.substr(colon + 1);
    }
    if (first.empty()) return std::nullopt;
    auto kind = enumFromRawValue<Kind>(first);
    if (!kind) return std::nullopt;
    use.kind = *kind;
    if (second) use.argument = std::string(*second);
    // "translate:" fails here too, since its empty argument was dropped above.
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
