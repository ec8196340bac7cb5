#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Engines/DynamicGenerationSchema.h"
#include "QuarnSupport/JSONValue.h"

namespace quarn {

// The JSON shape a structured answer (or a tool's arguments) must have. A recursive value; nested parts
// are shared and immutable, so copies are cheap.
class OutputSchema {
  public:
    enum class Kind { object, array, string, choice, integer, number, boolean };
    struct Property;

    // The `string` schema.
    OutputSchema() = default;

    // An object with the given members, in order; `name` is a type-like name ("CallNote") used only by
    // the dynamic generation schema.
    static OutputSchema object(std::string name, std::vector<Property> properties);
    static OutputSchema array(OutputSchema element);
    static OutputSchema string();
    // A string the answer must fill: TextEngine::generate refuses an answer that leaves it blank (white space
    // and control characters alone). For what a flow saves, shows or speaks.
    static OutputSchema text();
    // A string that should be one of `values`.
    static OutputSchema choice(std::vector<std::string> values);
    static OutputSchema integer();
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
    // A string made with text().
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
    // A parsed answer brought into this shape: every declared member present with the declared type, except
    // an optional yes/no the answer leaves out (or gives no yes/no for), which stays out; strings lose their
    // control characters (but tab and line breaks).
    JSONValue conform(const JSONValue& answer) const;
    // The first text() string of a conformed answer that is blank, as a path ("items[2].text", "" for the
    // answer itself); absent when every one holds text.
    std::optional<std::string> blankText(const JSONValue& conformed) const;
    // A short picture of the shape for people: {"name": "…", "age": 정수}.
    std::string shapeText() const;

  private:
    struct Payload;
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
