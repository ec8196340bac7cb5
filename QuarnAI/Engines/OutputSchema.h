#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/DynamicGenerationSchema.h"
#include "QuarnSupport/JSONValue.h"

namespace quarn {

// The JSON shape a structured answer (or a tool's arguments) must have. A recursive value; nested parts
// are shared and immutable, so copies are cheap.
class OutputSchema {
  public:
    enum class Kind { object, array, string, choice, integer, number, boolean };
    struct Property;
    // What a text without content (AnswerText::hasContent) or holding only a placeholder ("없음", "N/A")
    // comes to. `refused`: the call fails — for what a flow saves, shows or speaks as it comes. `blanked`: it
    // becomes the empty string — for a field a form flags when it is empty. `allowed`: a placeholder stays
    // as the form's own "nothing" and a text without content becomes the empty string — for a field whose
    // form allows nothing (special remarks, an issue list, findings).
    enum class Empty { refused, blanked, allowed };

    // The `string` schema, as text().
    OutputSchema() = default;

    // An object with the given members, in order; `name` is a type-like name ("CallNote") used only by
    // the dynamic generation schema.
    static OutputSchema object(std::string name, std::vector<Property> properties);
    static OutputSchema array(OutputSchema element);
    // A string; by default the answer must fill it with content, as `Empty` says, and a text that must
    // hold content is held to `asked`: a sentence, or the answer to a question, which may be a number, a
    // time, a date, an amount or a code alone (a form's short value).
    static OutputSchema text(Empty empty = Empty::refused,
                             AnswerText::Asked asked = AnswerText::Asked::sentence);
    // A string that is one of `values`, compared after NFC; a value of the list always stands, a text
    // without content or a placeholder is as `Empty` says, and any other text is refused (choiceProblem).
    static OutputSchema choice(std::vector<std::string> values, Empty empty = Empty::refused);
    // A whole number, from `minimum` on when one is given (a count from 0).
    static OutputSchema integer(std::optional<int64_t> minimum = std::nullopt);
    static OutputSchema number();
    static OutputSchema boolean();

    Kind kind() const { return kind_; }
    // The object's name; empty for other kinds.
    const std::string& name() const;
    // The object's members; empty for other kinds.
    const std::vector<Property>& properties() const;
    // The array's element schema; nullptr for other kinds.
    const OutputSchema* element() const;
    // The choice's values; empty for other kinds.
    const std::vector<std::string>& values() const;
    // What a string or choice without content comes to; `refused` for the other kinds.
    Empty empty() const;
    // What a string asks for; `sentence` for the other kinds.
    AnswerText::Asked asked() const;
    // The least value of an integer; none for the other kinds.
    std::optional<int64_t> minimum() const;
    // A string or choice whose text must hold content.
    bool mustHoldText() const;

    bool operator==(const OutputSchema& other) const;
    size_t hash() const;

    // JSON-schema text written by hand with a fixed member order and no spaces; model servers receive
    // it verbatim.
    std::string jsonSchemaText() const;
    // The same schema as a JSON value.
    JSONValue jsonObject() const;
    // The on-device model's dynamic schema; nested types are named after `name`.
    DynamicGenerationSchema dynamicSchema(const std::string& name) const;
    // The on-device model's generation schema rooted at "Result"; throws GenerationSchemaError when the
    // schema cannot be one.
    GenerationSchema generationSchema() const;
    // The first member of a parsed answer whose value is not of its kind: a text given a number, a truth
    // value, an object or a list, as "path: 글이어야 한다 (숫자다)" (no path for the answer itself); an
    // integer given a number that is not whole, "people: 정수여야 한다 (2.5)", or one below its minimum,
    // "people: 0 이상이어야 한다 (-1)". Absent when every member is of its kind or null. No value is made
    // text: the numbers, truth values and lists read leniently stay so.
    std::optional<std::string> typeProblem(const JSONValue& answer) const;
    // A parsed answer brought into this shape: every declared member present with the declared type, except
    // an optional yes/no the answer leaves out (or gives no yes/no for), which stays out; strings are
    // cleaned (AnswerText::cleaned, up to the first of `turnMarkers`), and one without content becomes the
    // empty string, as does a placeholder where the schema blanks it; a choice equal to one of its values
    // after NFC becomes that value.
    JSONValue conform(const JSONValue& answer, const std::vector<std::string>& turnMarkers = {}) const;
    // The first text of a conformed answer that must hold content and holds nothing (AnswerText::flaw: no
    // content, a placeholder, a label alone), as a path ("items[2].text", "" for the answer itself); absent
    // when every one holds it.
    std::optional<std::string> blankText(const JSONValue& conformed) const;
    // The first text of a conformed answer that must be a sentence and holds numbers or codes but no word
    // ("0" as a reply), as a path; absent when none does.
    std::optional<std::string> wordlessText(const JSONValue& conformed) const;
    // The first text of a conformed answer that repeats itself (AnswerText::repeats), whatever its schema
    // allows, as a path; absent when none does.
    std::optional<std::string> repeatingText(const JSONValue& conformed) const;
    // The first choice of a conformed answer that holds a text of content outside its list (a placeholder
    // is its schema's `Empty` to judge), as "sentiment: 긍정, 중립, 부정 중 하나여야 한다 (negative)".
    std::optional<std::string> choiceProblem(const JSONValue& conformed) const;
    // True when a conformed answer has texts and none of them, nor any number, says anything (a text without
    // content or a placeholder; a choice's own value and a number say something): an answer with nothing
    // in it, whatever fields its form allows to be empty. An answer without texts (an empty list) is not.
    bool saysNothing(const JSONValue& conformed) const;
    // A short picture of the shape for people: {"name": "…", "age": 정수}.
    std::string shapeText() const;

  private:
    struct Payload;
    // A value of the choice's list.
    bool isOwnValue(const std::string& text) const;
    OutputSchema(Kind kind, std::shared_ptr<const Payload> payload);

    Kind kind_ = Kind::string;
    std::shared_ptr<const Payload> payload_;
};

// One member of an object schema.
struct OutputSchema::Property {
    Property(std::string name, OutputSchema schema, std::optional<std::string> description = std::nullopt,
             bool optional = false)
        : name(std::move(name)), description(std::move(description)), schema(std::move(schema)),
          optional(optional) {}

    std::string name;
    // A hint for the model.
    std::optional<std::string> description;
    OutputSchema schema;
    // True when the member may be missing; the others are listed as required.
    bool optional = false;

    bool operator==(const Property&) const = default;
    size_t hash() const;
};

} // namespace quarn

template <> struct std::hash<quarn::OutputSchema> {
    size_t operator()(const quarn::OutputSchema& schema) const { return schema.hash(); }
};

template <> struct std::hash<quarn::OutputSchema::Property> {
    size_t operator()(const quarn::OutputSchema::Property& property) const { return property.hash(); }
};
