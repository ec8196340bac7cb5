/*
 * Compares dynamic schemas by value and turns a root with its dependencies into a checked
 * generation schema. One recursive walk visits the root and then each dependency, sharing a single
 * map of type names so that clashes between separate trees are found too. The walk throws at the
 * first broken rule, before the result is built.
 */
#include "QuarnAI/Engines/DynamicGenerationSchema.h"

#include <map>
#include <set>

namespace quarn {

bool DynamicGenerationSchema::operator==(const DynamicGenerationSchema& other) const {
    if (kind != other.kind || name != other.name || description != other.description ||
        choices != other.choices || minimumElements != other.minimumElements ||
        maximumElements != other.maximumElements || properties != other.properties) {
        return false;
    }
    // Shared pointers compare by address, so two present element schemas are compared by content
    // instead; if either is missing, only both being null counts as equal.
    if (!arrayOf || !other.arrayOf) return arrayOf == other.arrayOf;
    return *arrayOf == *other.arrayOf;
}

namespace {

void check(const DynamicGenerationSchema& schema,
           std::map<std::string, const DynamicGenerationSchema*>& named) {
    using Kind = DynamicGenerationSchema::Kind;
    if (schema.kind == Kind::anyOf || schema.kind == Kind::object) {
        auto [found, inserted] = named.emplace(schema.name, &schema);
        // The same type may appear repeatedly as long as its definitions are equal.
        if (!inserted && !(*found->second == schema)) {
            throw GenerationSchemaError("duplicate type named \"" + schema.name + "\"");
        }
    }
    switch (schema.kind) {
    case Kind::anyOf:
        if (schema.choices.empty())
            throw GenerationSchemaError("type \"" + schema.name + "\" has no choices");
        break;
    case Kind::array:
        if (schema.arrayOf) check(*schema.arrayOf, named);
        break;
    case Kind::object: {
        // One set per object, so different objects may use the same property name.
        std::set<std::string> seen;
        for (const auto& property : schema.properties) {
            if (!seen.insert(property.name).second) {
                throw GenerationSchemaError("type \"" + schema.name + "\" repeats the property \"" +
                                            property.name + "\"");
            }
            check(property.schema, named);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

GenerationSchema GenerationSchema::make(DynamicGenerationSchema root,
                                        std::vector<DynamicGenerationSchema> dependencies) {
    // The map points into `root` and `dependencies`, so they are moved only after the last check.
    std::map<std::string, const DynamicGenerationSchema*> named;
    check(root, named);
    for (const auto& dependency : dependencies)
        check(dependency, named);
    return GenerationSchema{std::move(root), std::move(dependencies)};
}

} // namespace quarn
