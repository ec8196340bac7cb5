/*
 * Describes the shape of a model's structured answer and serves both sides of a request: it
 * renders the shape as JSON Schema, as a guided-generation schema or as a short sketch, then
 * checks and normalizes what came back. A schema is a kind plus a shared constant payload, and
 * nested schemas form a tree that the methods walk recursively. An answer goes through typeProblem
 * first and conform second. The remaining checks, such as blankText and choiceProblem, read the
 * conformed value, because they count on cleaned texts and on choices in their listed spelling.
 */
#include "QuarnAI/Engines/OutputSchema.h"

#include <algorithm>
#include <cmath>

#include <unicode/unistr.h>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

// What a kind needs beyond its tag. A factory fills in the fields of its own kind, and the
// accessors hide the others. The initial values of empty, asked and minimum equal what the
// accessors return for a null payload, so a schema without a payload and one with untouched fields
// read the same; keep the two in step.
struct OutputSchema::Payload {
    std::string name;
    std::vector<Property> properties;
    std::optional<OutputSchema> element;
    std::vector<std::string> values;
    Empty empty = Empty::refused;
    AnswerText::Asked asked = AnswerText::Asked::sentence;
    std::optional<int64_t> minimum;
};

namespace {

// The accessors return references, so a schema of another kind needs an object that outlives the
// call to refer to.
const std::string emptyName;
const std::vector<OutputSchema::Property> noProperties;
const std::vector<std::string> noValues;

// "숫자다", "객체다", "배열이다": what a value is, for a message.
std::string kindWord(const JSONValue& value) {
    std::string word;
    switch (value.kind()) {
    case JSONValue::Kind::number:
        word = "숫자";
        break;
    case JSONValue::Kind::boolean:
        word = "참/거짓";
        break;
    case JSONValue::Kind::array:
        word = "배열";
        break;
    case JSONValue::Kind::object:
        word = "객체";
        break;
    case JSONValue::Kind::string:
        word = "글";
        break;
    case JSONValue::Kind::null:
        word = "null";
        break;
    }
    // Korean drops the 이 of 이다 after a vowel: 숫자 becomes 숫자다, while 글 ends in a consonant and
    // becomes 글이다.
    return word + (finalSound(word) == FinalSound::vowel ? "다" : "이다");
}

// A value as a message quotes it: a text as it is, anything else as JSON, on one line and short.
std::string quotedValue(const JSONValue& value) {
    constexpr size_t longest = 40;
    const auto* text = value.stringPtr();
    return Unicode::shownValue(text ? *text : value.compactText(), longest);
}

// `text` without the white space around it.
std::string trimmedSpace(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.trim();
    std::string trimmed;
    unicode.toUTF8String(trimmed);
    return trimmed;
}

// The answer itself has an empty path and gets no prefix, which keeps a stray colon out of the
// message; "items[1]" becomes "items[1]: ".
std::string atPath(const std::string& path) {
    return path.empty() ? std::string() : path + ": ";
}

// The first member of `answer` at `path` that is not of its kind, as OutputSchema::typeProblem says.
std::optional<std::string> typeProblemAt(const OutputSchema& schema, const JSONValue& answer,
                                         const std::string& path) {
    // Integers, texts and choices are the kinds judged by their own value. A number, a yes/no, or
    // something other than a list where a list belongs raises no problem; conform replaces what it
    // can't read with null, false or an empty list.
    switch (schema.kind()) {
    case OutputSchema::Kind::integer: {
        const auto number = answer.doubleValue();
        // An answer that gives no finite number is not reported. This has to come before the floor
        // comparison: NaN differs from its own floor and would be named as a fraction.
        if (!number || !std::isfinite(*number)) return std::nullopt;
        // 2.5 differs from its floor 2 and is reported; 3.0 equals its floor and goes on to the
        // minimum.
        if (*number != std::floor(*number))
            return atPath(path) + "정수여야 한다 (" + quotedValue(answer) + ")";
        // The bound is inclusive: with a minimum of 1, 0 is reported and 1 passes. The comparison
        // is made in double, which is exact for bounds up to 2^53 in size.
        if (schema.minimum() && *number < static_cast<double>(*schema.minimum()))
            return atPath(path) + std::to_string(*schema.minimum()) + " 이상이어야 한다 (" +
                   quotedValue(answer) + ")";
        return std::nullopt;
    }
    case OutputSchema::Kind::string:
    case OutputSchema::Kind::choice:
        // Null passes as a text left out. Conform makes it an empty string, and blankText then
        // decides whether the field may be empty.
        if (answer.stringPtr() || answer.isNull()) return std::nullopt;
        return atPath(path) + "글이어야 한다 (" + kindWord(answer) + ")";
    case OutputSchema::Kind::array:
        if (const auto* elements = answer.arrayPtr()) {
            // The search ends at the first problem. Indexes count from zero, so the second element
            // of "items" is reported as "items[1]".
            for (size_t index = 0; index < elements->size(); ++index) {
                if (auto problem = typeProblemAt(*schema.element(), (*elements)[index],
                                                 path + "[" + std::to_string(index) + "]"))
                    return problem;
            }
            return std::nullopt;
        }
        // A lone string is read as a list of one.
        if (answer.stringPtr()) return typeProblemAt(*schema.element(), answer, path);
        return std::nullopt;
    case OutputSchema::Kind::object:
        for (const auto& property : schema.properties()) {
            const JSONValue* member = answer.get(property.name);
            // A member left out has no kind to check; whether it may be missing is settled after
            // conforming.
            if (!member) continue;
            if (auto problem = typeProblemAt(property.schema, *member,
                                             path.empty() ? property.name : path + "." + property.name))
                return problem;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// A string as JSON text: quoted and escaped, slashes left alone.
std::string quoted(const std::string& text) {
    return JSONValue(text).compactText();
}

// Separators go between items only, so an empty list gives an empty text and a single item stands
// alone.
template <typename T, typename Render>
std::string joined(const std::vector<T>& items, const char* separator, Render render) {
    std::string text;
    for (size_t index = 0; index < items.size(); ++index) {
        if (index > 0) text += separator;
        text += render(items[index]);
    }
    return text;
}

// The fallback is meant for Kind::string. Both JSON renderers deal with objects, arrays and
// choices before they call this; one of those kinds passed in here would be labelled "string".
const char* simpleTypeName(OutputSchema::Kind kind) {
    switch (kind) {
    case OutputSchema::Kind::integer:
        return "integer";
    case OutputSchema::Kind::number:
        return "number";
    case OutputSchema::Kind::boolean:
        return "boolean";
    default:
        return "string";
    }
}

} // namespace

// A null payload stands for the defaults of a kind. An array must come with a payload that has an
// element, because the recursive methods dereference element() without testing it.
OutputSchema::OutputSchema(Kind kind, std::shared_ptr<const Payload> payload)
    : kind_(kind), payload_(std::move(payload)) {}

// The order of the properties matters: the schema text, the generation schema and the sketch list
// them in this order, and the checks report the first problem in it.
OutputSchema OutputSchema::object(std::string name, std::vector<Property> properties) {
    auto payload = std::make_shared<Payload>();
    payload->name = std::move(name);
    payload->properties = std::move(properties);
    return OutputSchema(Kind::object, std::move(payload));
}

OutputSchema OutputSchema::array(OutputSchema element) {
    auto payload = std::make_shared<Payload>();
    payload->element = std::move(element);
    return OutputSchema(Kind::array, std::move(payload));
}

OutputSchema OutputSchema::text(Empty empty, AnswerText::Asked asked) {
    // This pair is what empty() and asked() read from a null payload, so no allocation is needed
    // for the plain case.
    if (empty == Empty::refused && asked == AnswerText::Asked::sentence)
        return OutputSchema(Kind::string, nullptr);
    auto payload = std::make_shared<Payload>();
    payload->empty = empty;
    payload->asked = asked;
    return OutputSchema(Kind::string, std::move(payload));
}

// The values are kept as given, in order, and nothing is trimmed or merged. With an empty list no
// text is an own value, so choiceProblem names any answer that has real content.
OutputSchema OutputSchema::choice(std::vector<std::string> values, Empty empty) {
    auto payload = std::make_shared<Payload>();
    payload->values = std::move(values);
    payload->empty = empty;
    return OutputSchema(Kind::choice, std::move(payload));
}

// Without a bound no payload is made, which minimum() reads back as "no bound". A bound of 0 is a
// real one and is kept, since the test is for presence and not for the value.
OutputSchema OutputSchema::integer(std::optional<int64_t> minimum) {
    if (!minimum) return OutputSchema(Kind::integer, nullptr);
    auto payload = std::make_shared<Payload>();
    payload->minimum = minimum;
    return OutputSchema(Kind::integer, std::move(payload));
}
OutputSchema OutputSchema::number() {
    return OutputSchema(Kind::number, nullptr);
}
OutputSchema OutputSchema::boolean() {
    return OutputSchema(Kind::boolean, nullptr);
}

// Asked of another kind, this and the accessors below give a neutral value instead of failing.
// Callers rely on it: collectSaid asks a plain string for its values() and gets an empty list.
const std::string& OutputSchema::name() const {
    return kind_ == Kind::object && payload_ ? payload_->name : emptyName;
}

const std::vector<OutputSchema::Property>& OutputSchema::properties() const {
    return kind_ == Kind::object && payload_ ? payload_->properties : noProperties;
}

// The pointer leads into the shared payload and stays valid as long as some copy of this schema
// holds that payload. It is null for every kind but an array.
const OutputSchema* OutputSchema::element() const {
    if (kind_ != Kind::array || !payload_ || !payload_->element) return nullptr;
    return &*payload_->element;
}

const std::vector<std::string>& OutputSchema::values() const {
    return kind_ == Kind::choice && payload_ ? payload_->values : noValues;
}

// Kinds that hold no text also report refused, so this alone does not say that a field must be
// filled; mustHoldText tests the kind as well.
OutputSchema::Empty OutputSchema::empty() const {
    if ((kind_ != Kind::string && kind_ != Kind::choice) || !payload_) return Empty::refused;
    return payload_->empty;
}

// A choice reports sentence whatever it holds: it is judged by its list of values, not by the form
// of its text.
AnswerText::Asked OutputSchema::asked() const {
    if (kind_ != Kind::string || !payload_) return AnswerText::Asked::sentence;
    return payload_->asked;
}

std::optional<int64_t> OutputSchema::minimum() const {
    if (kind_ != Kind::integer || !payload_) return std::nullopt;
    return payload_->minimum;
}

// Both allowed and blanked give false here, which is how blankText and wordlessText come to leave
// such fields alone.
bool OutputSchema::mustHoldText() const {
    return (kind_ == Kind::string || kind_ == Kind::choice) && empty() == Empty::refused;
}

// Compares contents through the accessors, not payload pointers, so schemas built separately can
// be equal. The order of properties and of choice values counts. Anything added here that tells
// two schemas apart can also go into hash(), but hash() must not use anything this ignores.
bool OutputSchema::operator==(const OutputSchema& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Kind::object:
        return name() == other.name() && properties() == other.properties();
    case Kind::array:
        return *element() == *other.element();
    case Kind::choice:
        return values() == other.values() && empty() == other.empty();
    case Kind::string:
        return empty() == other.empty() && asked() == other.asked();
    case Kind::integer:
        return minimum() == other.minimum();
    default:
        return true;
    }
}

// Equal properties have to hash alike, so a field that equality ignores must stay out of this
// list.
size_t OutputSchema::Property::hash() const {
    return hashFields(name, description, schema, optional);
}

size_t OutputSchema::hash() const {
    // The kind goes in first because numbers and booleans add nothing else; without it they would
    // share one hash.
    size_t seed = hashFields(static_cast<int>(kind_));
    switch (kind_) {
    case Kind::object:
        hashCombine(seed, name());
        for (const auto& property : properties())
            hashCombine(seed, property);
        break;
    case Kind::array:
        hashCombine(seed, *element());
        break;
    case Kind::choice:
        hashCombine(seed, values());
        hashCombine(seed, static_cast<int>(empty()));
        break;
    case Kind::string:
        hashCombine(seed, static_cast<int>(empty()));
        hashCombine(seed, static_cast<int>(asked()));
        break;
    case Kind::integer:
        hashCombine(seed, minimum());
        break;
    default:
        break;
    }
    return seed;
}

// Written piece by piece, which keeps the properties in declared order. An object with one
// required text "visit" gives
// {"type":"object","properties":{"visit":{"type":"string"}},"required":["visit"]}. Names, choice
// values and descriptions must go through quoted(), or a quotation mark in one of them would break
// the JSON.
std::string OutputSchema::jsonSchemaText() const {
    switch (kind_) {
    case Kind::choice:
        return R"({"type":"string","enum":[)" + joined(values(), ",", quoted) + "]}";
    case Kind::array:
        return R"({"type":"array","items":)" + element()->jsonSchemaText() + "}";
    case Kind::object: {
        auto fragment = [](const Property& property) {
            std::string schema = property.schema.jsonSchemaText();
            if (property.description) {
                // The closing brace is taken off so that the description joins the same object,
                // and is then put back: {"type":"string"} becomes
                // {"type":"string","description":"…"}. This works because each branch of this
                // method ends its text with the brace of the outermost object.
                schema.pop_back();
                schema += R"(,"description":)" + quoted(*property.description) + "}";
            }
            return quoted(property.name) + ":" + schema;
        };
        std::vector<std::string> required;
        // When every property is optional the list stays empty and is still written, as
        // "required":[].
        for (const auto& property : properties()) {
            if (!property.optional) required.push_back(property.name);
        }
        return R"({"type":"object","properties":{)" + joined(properties(), ",", fragment) +
               R"(},"required":[)" + joined(required, ",", quoted) + "]}";
    }
    case Kind::integer:
        if (minimum()) return R"({"type":"integer","minimum":)" + std::to_string(*minimum()) + "}";
        return R"({"type":"integer"})";
    default:
        return std::string(R"({"type":")") + simpleTypeName(kind_) + "\"}";
    }
}

// Gives the schema of jsonSchemaText as a value instead of text. The two are built separately, so
// a keyword added to one has to be added to the other.
JSONValue OutputSchema::jsonObject() const {
    switch (kind_) {
    case Kind::choice: {
        JSONValue::Array values;
        // The local list hides the accessor of the same name, hence the explicit this.
        for (const auto& value : this->values())
            values.emplace_back(value);
        return JSONValue::object({{"type", "string"}, {"enum", JSONValue(std::move(values))}});
    }
    case Kind::array:
        return JSONValue::object({{"type", "array"}, {"items", element()->jsonObject()}});
    case Kind::object: {
        JSONValue::Object members;
        JSONValue::Array required;
        for (const auto& property : properties()) {
            JSONValue schema = property.schema.jsonObject();
            if (property.description) {
                // The description is added to a copy of the members, which then replaces the
                // schema. The dereference relies on each branch of this method returning an
                // object.
                auto object = *schema.objectValue();
                object["description"] = *property.description;
                schema = JSONValue(std::move(object));
            }
            members[property.name] = std::move(schema);
            if (!property.optional) required.emplace_back(property.name);
        }
        return JSONValue::object({{"type", "object"},
                                  {"properties", JSONValue(std::move(members))},
                                  {"required", JSONValue(std::move(required))}});
    }
    case Kind::integer:
        if (minimum()) return JSONValue::object({{"type", "integer"}, {"minimum", JSONValue(*minimum())}});
        return JSONValue::object({{"type", "integer"}});
    default:
        return JSONValue::object({{"type", simpleTypeName(kind_)}});
    }
}

// The name passed in is used by choices, directly or through a list. It grows on the way down: in
// an object named "form", a choice "visit" is named "form_visit", and the choice inside a list
// "visits" is named "form_visits_item".
DynamicGenerationSchema OutputSchema::dynamicSchema(const std::string& name) const {
    using Dynamic = DynamicGenerationSchema;
    Dynamic schema;
    switch (kind_) {
    case Kind::string:
        schema.kind = Dynamic::Kind::string;
        break;
    case Kind::integer:
        // The kind alone is passed on. A minimum is not part of this schema and is checked on the
        // finished answer by typeProblem.
        schema.kind = Dynamic::Kind::integer;
        break;
    case Kind::number:
        schema.kind = Dynamic::Kind::number;
        break;
    case Kind::boolean:
        schema.kind = Dynamic::Kind::boolean;
        break;
    case Kind::choice:
        schema.kind = Dynamic::Kind::anyOf;
        schema.name = name;
        schema.choices = values();
        break;
    case Kind::array:
        schema.kind = Dynamic::Kind::array;
        schema.arrayOf = std::make_shared<const Dynamic>(element()->dynamicSchema(name + "_item"));
        break;
    case Kind::object:
        // An object carries its own name; the one it is asked under does not matter.
        schema.kind = Dynamic::Kind::object;
        schema.name = this->name();
        for (const auto& property : properties()) {
            schema.properties.push_back(Dynamic::Property{
                property.name, property.description,
                property.schema.dynamicSchema(this->name() + "_" + property.name), property.optional});
        }
        break;
    }
    return schema;
}

// "Result" serves as the name of a root choice and as the prefix for a root list of choices; a
// root object goes by its own name.
GenerationSchema OutputSchema::generationSchema() const {
    return GenerationSchema::make(dynamicSchema("Result"), {});
}

// Builds a new value in the shape of the schema instead of editing the answer. Members the schema
// does not name are dropped, and values that can't be read become an empty text, null, false or an
// empty list. The turn markers are handed down unchanged for cleaning the texts.
JSONValue OutputSchema::conform(const JSONValue& answer, const std::vector<std::string>& turnMarkers) const {
    switch (kind_) {
    case Kind::string:
    case Kind::choice: {
        // typeProblem refuses other values before an answer is conformed; here they count as nothing.
        const auto* text = answer.stringPtr();
        if (!text) return JSONValue("");
        // Cleaning comes first, because the tests below must judge what is left of the text and
        // not what was removed.
        std::string clean = AnswerText::cleaned(*text, turnMarkers);
        // A text without content becomes exactly "", so the later steps meet a single form of
        // empty.
        if (!AnswerText::hasContent(clean)) clean.clear();
        if (kind_ == Kind::choice) {
            // The same word in another normal form, or with space around it, is the list's own value.
            const std::string normal = Unicode::nfc(trimmedSpace(clean));
            // Both sides are compared in NFC because Hangul can arrive as whole syllables or as
            // separate jamo that look the same. The value is returned in the list's spelling,
            // which lets later exact comparisons such as isOwnValue succeed.
            for (const auto& value : values()) {
                if (Unicode::nfc(value) == normal) return JSONValue(value);
            }
        }
        // With Empty::blanked a word that merely stands for "nothing" is emptied, so the form can
        // flag the field. With the other settings it is kept: refused leaves it for blankText to
        // report, and allowed lets it stand.
        if (empty() == Empty::blanked && !isOwnValue(clean) && AnswerText::isPlaceholder(clean))
            clean.clear();
        return JSONValue(std::move(clean));
    }
    case Kind::integer:
        // An unreadable number becomes null and not 0, since 0 would pass for something the model
        // said.
        if (auto value = answer.intValue()) return JSONValue(*value);
        return JSONValue();
    case Kind::number:
        if (auto value = answer.doubleValue()) return JSONValue(*value);
        return JSONValue();
    case Kind::boolean:
        // A value that can't be read as yes or no becomes false. The object branch below keeps
        // optional properties from getting here in that case.
        return JSONValue(answer.boolValue().value_or(false));
    case Kind::array: {
        JSONValue::Array elements;
        // A lone text is taken as a list of one, matching typeProblem, which checks it as a single
        // element. An empty text, or a value that is neither list nor text, gives an empty list.
        // Elements that clean down to nothing are kept, so the indexes in later messages still
        // match the model's own list.
        if (const auto* array = answer.arrayPtr()) {
            for (const auto& item : *array)
                elements.push_back(element()->conform(item, turnMarkers));
        } else if (const auto* text = answer.stringPtr(); text && !text->empty()) {
            elements.push_back(element()->conform(answer, turnMarkers));
        }
        return JSONValue(std::move(elements));
    }
    case Kind::object: {
        JSONValue::Object members;
        for (const auto& property : properties()) {
            const JSONValue* member = answer.get(property.name);
            // A yes/no the answer may leave out is not made a "no": its reader's default applies.
            if (property.optional && property.schema.kind() == Kind::boolean &&
                (!member || !member->boolValue()))
                continue;
            // A missing member is conformed from an empty value, so a text becomes "", a number
            // null and a list []. Apart from the optional yes/no above, each property of the
            // schema is therefore present in the result.
            members[property.name] = property.schema.conform(member ? *member : JSONValue(), turnMarkers);
        }
        return JSONValue(std::move(members));
    }
    }
    return JSONValue();
}

// An exact comparison without trimming or normalizing. It suits conformed texts, where a matching
// choice already has the list's spelling.
bool OutputSchema::isOwnValue(const std::string& text) const {
    return kind_ == Kind::choice && std::find(values().begin(), values().end(), text) != values().end();
}

// Takes the raw answer. Run after conform it would find little, because a value of the wrong kind
// has been replaced by an empty one by then.
std::optional<std::string> OutputSchema::typeProblem(const JSONValue& answer) const {
    return typeProblemAt(*this, answer, "");
}

// No result means that nothing is blank, an empty string means that this value itself is, and any
// other string is the path below it. Each level puts its own part in front on the way back: a
// blank title in the second row of "items" comes back as "title", then "[1].title", then
// "items[1].title". Callers must test the optional and not the string.
std::optional<std::string> OutputSchema::blankText(const JSONValue& conformed) const {
    switch (kind_) {
    case Kind::string:
    case Kind::choice: {
        if (!mustHoldText()) return std::nullopt;
        const auto* text = conformed.stringPtr();
        if (!text) return std::string();
        // A choice's own value stands, even one that reads as "nothing" ("없음").
        if (isOwnValue(*text)) return std::nullopt;
        // A choice outside its list is choiceProblem's to name; a text is judged as what it asks for, and
        // one that holds numbers where a sentence is asked for is wordlessText's to name.
        const bool holds = kind_ == Kind::choice
                               ? AnswerText::hasContent(*text) && !AnswerText::isPlaceholder(*text)
                               : AnswerText::flaw(*text, asked()) != AnswerText::Flaw::nothing;
        if (!holds) return std::string();
        return std::nullopt;
    }
    case Kind::array: {
        const auto* elements = conformed.arrayPtr();
        // Only existing elements are judged, so an empty list is not reported as blank.
        if (!elements) return std::nullopt;
        for (size_t index = 0; index < elements->size(); ++index) {
            if (auto inner = element()->blankText((*elements)[index])) {
                std::string path = "[" + std::to_string(index) + "]";
                // An index follows another index without a dot: a nested list gives "[0][2]", a
                // member of an object "[0].title".
                if (!inner->empty()) path += inner->starts_with('[') ? *inner : "." + *inner;
                return path;
            }
        }
        return std::nullopt;
    }
    case Kind::object:
        for (const auto& property : properties()) {
            const JSONValue* member = conformed.get(property.name);
            // An optional text may be left out, which conforming turns into an empty one.
            if (property.optional &&
                (property.schema.kind() == Kind::string || property.schema.kind() == Kind::choice))
                continue;
            if (!member) {
                // Conform leaves out nothing but an optional yes/no, which holds no text and
                // passes. In a value that lacks other members, a text or choice that must be
                // filled is named here.
                if (property.schema.mustHoldText()) return property.name;
                continue;
            }
            if (auto inner = property.schema.blankText(*member)) {
                if (inner->empty()) return property.name;
                return property.name + (inner->starts_with('[') ? *inner : "." + *inner);
            }
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

namespace {

// What a conformed value holds: whether it has texts at all, and whether anything in it says something.
struct Said {
    bool texts = false;
    bool something = false;
};

// Gathers over the whole tree into one Said. The flags are only ever raised, so the order of the
// visits does not matter.
void collectSaid(const OutputSchema& schema, const JSONValue& value, Said& said) {
    switch (schema.kind()) {
    case OutputSchema::Kind::string:
    case OutputSchema::Kind::choice: {
        // Raised before the value is looked at: an empty text still shows that there was something
        // to fill in.
        said.texts = true;
        const auto* text = value.stringPtr();
        if (!text) return;
        const auto& values = schema.values();
        // A value from the choice's list counts even when it reads like a placeholder, because
        // picking it is an answer.
        if ((AnswerText::hasContent(*text) && !AnswerText::isPlaceholder(*text)) ||
            std::find(values.begin(), values.end(), *text) != values.end())
            said.something = true;
        return;
    }
    case OutputSchema::Kind::integer:
    case OutputSchema::Kind::number:
        // Zero counts as said; null, which conform gives for an unreadable number, does not.
        if (!value.isNull()) said.something = true;
        return;
    case OutputSchema::Kind::array:
        // An empty list raises neither flag, as no element is there to visit.
        if (const auto* elements = value.arrayPtr()) {
            for (const auto& element : *elements)
                collectSaid(*schema.element(), element, said);
        }
        return;
    case OutputSchema::Kind::object:
        for (const auto& property : schema.properties()) {
            if (const JSONValue* member = value.get(property.name))
                collectSaid(property.schema, *member, said);
        }
        return;
    case OutputSchema::Kind::boolean:
        // A yes/no is read as "no" when the answer leaves it out: it says nothing by itself.
        return;
    }
}

} // namespace

namespace {

// The path of the first text or choice of a conformed answer for which `matches` holds.
template <typename Matches>
std::optional<std::string> firstTextAt(const OutputSchema& schema, const JSONValue& value,
                                       const std::string& path, const Matches& matches) {
    // Goes depth first in property order and stops at the first match. Unlike blankText it builds
    // the path on the way down, and it arrives at the same form, such as "items[1].title".
    switch (schema.kind()) {
    case OutputSchema::Kind::string:
    case OutputSchema::Kind::choice: {
        const auto* text = value.stringPtr();
        // The test receives the schema of this very text, not the root's, so it can look at the
        // list of values or at whether the text must be filled. Empty texts are passed to it too.
        // A match at the root returns an empty path, which still counts as found.
        if (text && matches(schema, *text)) return path;
        return std::nullopt;
    }
    case OutputSchema::Kind::array:
        if (const auto* elements = value.arrayPtr()) {
            for (size_t index = 0; index < elements->size(); ++index) {
                if (auto found = firstTextAt(*schema.element(), (*elements)[index],
                                             path + "[" + std::to_string(index) + "]", matches))
                    return found;
            }
        }
        return std::nullopt;
    case OutputSchema::Kind::object:
        for (const auto& property : schema.properties()) {
            if (const JSONValue* member = value.get(property.name)) {
                if (auto found =
                        firstTextAt(property.schema, *member,
                                    path.empty() ? property.name : path + "." + property.name, matches))
                    return found;
            }
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::string joinedValues(const std::vector<std::string>& values) {
    std::string text;
    for (size_t index = 0; index < values.size(); ++index) {
        if (index > 0) text += ", ";
        text += values[index];
    }
    return text;
}

} // namespace

// Looks at choices as well as texts, and at optional fields too: the schema plays no part in this
// test.
std::optional<std::string> OutputSchema::repeatingText(const JSONValue& conformed) const {
    return firstTextAt(*this, conformed, "", [](const OutputSchema&, const std::string& text) {
        return AnswerText::repeats(text);
    });
}

// Limited to plain texts that must be filled. It shares AnswerText::flaw with blankText, which
// reports Flaw::nothing while this reports Flaw::noSentence, so one text is not named by both.
std::optional<std::string> OutputSchema::wordlessText(const JSONValue& conformed) const {
    return firstTextAt(*this, conformed, "", [](const OutputSchema& schema, const std::string& text) {
        return schema.kind() == Kind::string && schema.mustHoldText() &&
               AnswerText::flaw(text, schema.asked()) == AnswerText::Flaw::noSentence;
    });
}

std::optional<std::string> OutputSchema::choiceProblem(const JSONValue& conformed) const {
    // The search hands back only a path, so the lambda leaves its message here. It is set whenever
    // the lambda returns true, which is why it can be dereferenced once a path was found.
    std::optional<std::string> found;
    auto outside = [&](const OutputSchema& schema, const std::string& text) {
        if (schema.kind() != Kind::choice || schema.isOwnValue(text)) return false;
        // An empty or placeholder text is left to blankText. Naming it here would turn down a
        // choice that is allowed to stay empty.
        if (!AnswerText::hasContent(text) || AnswerText::isPlaceholder(text)) return false;
        found = joinedValues(schema.values()) + " 중 하나여야 한다 (" + quotedValue(JSONValue(text)) + ")";
        return true;
    };
    auto path = firstTextAt(*this, conformed, "", outside);
    if (!path) return std::nullopt;
    // For a choice "visit" between 검진 and 치료, the message begins "visit: 검진, 치료 중 하나여야 한다" and
    // ends with the answer's own value in parentheses.
    return atPath(*path) + *found;
}

// True needs at least one text in the answer and nothing said anywhere. A single number or filled
// text makes it false, a yes/no changes nothing, and an answer without texts is not judged empty
// even if its numbers are null.
bool OutputSchema::saysNothing(const JSONValue& conformed) const {
    Said said;
    collectSaid(*this, conformed, said);
    return said.texts && !said.something;
}

// A sketch for reading, not JSON to parse: {"visit": "검진"|"치료", "count": 정수}. Names and values go
// in without escaping, and descriptions, minimums and whether a property is optional do not show.
std::string OutputSchema::shapeText() const {
    switch (kind_) {
    case Kind::object:
        return "{" +
               joined(properties(), ", ",
                      [](const Property& property) {
                          return "\"" + property.name + "\": " + property.schema.shapeText();
                      }) +
               "}";
    case Kind::array:
        return "[" + element()->shapeText() + ", …]";
    case Kind::choice:
        return joined(values(), "|", [](const std::string& value) { return "\"" + value + "\""; });
    case Kind::string:
        return "\"…\"";
    case Kind::integer:
        return "정수";
    case Kind::number:
        return "숫자";
    case Kind::boolean:
        return "true|false";
    }
    return {};
}

} // namespace quarn
