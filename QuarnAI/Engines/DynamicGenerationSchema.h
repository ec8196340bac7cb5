#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn {

// The on-device model's schema tree for guided generation: the contract of the platform's dynamic
// generation schema, which this system builds itself.
struct DynamicGenerationSchema {
    enum class Kind { string, integer, number, boolean, anyOf, array, object };
    struct Property;

    Kind kind = Kind::string;
    // Type name of an anyOf or object schema; empty otherwise.
    std::string name;
    std::optional<std::string> description;
    // The accepted values of an anyOf schema.
    std::vector<std::string> choices;
    // The element schema of an array.
    std::shared_ptr<const DynamicGenerationSchema> arrayOf;
    std::optional<int> minimumElements;
    std::optional<int> maximumElements;
    // The members of an object, in order.
    std::vector<Property> properties;

    bool operator==(const DynamicGenerationSchema& other) const;
};

struct DynamicGenerationSchema::Property {
    std::string name;
    std::optional<std::string> description;
    DynamicGenerationSchema schema;
    bool isOptional = false;

    bool operator==(const Property&) const = default;
};

// Raised when a dynamic schema cannot become a generation schema.
class GenerationSchemaError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A checked root schema with its dependencies, as the on-device model takes it.
struct GenerationSchema {
    DynamicGenerationSchema root;
    std::vector<DynamicGenerationSchema> dependencies;

    // Throws GenerationSchemaError for an anyOf without choices, an object with a repeated member name,
    // or two different types of the same name.
    static GenerationSchema make(DynamicGenerationSchema root,
                                 std::vector<DynamicGenerationSchema> dependencies);
};

} // namespace quarn
