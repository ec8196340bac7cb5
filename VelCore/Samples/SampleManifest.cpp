/*
 * Converts a set's manifest to and from JSON through the overloads nlohmann::json finds by
 * argument-dependent lookup, the items through their own pair; SampleFactory::manifest turns an
 * exception thrown while reading into no manifest.
 */
#include "VelCore/Samples/SampleManifest.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"

namespace vel {

namespace fields = quarn::JSONFields;

void to_json(nlohmann::json& json, const SampleManifest::Item& item) {
    // Replaces the whole value, so the optional keys must come after it: an item with neither ends
    // with three keys, a mono recording with five.
    json = {{"id", item.id}, {"title", item.title}, {"file", item.file}};
    if (item.seconds) json["seconds"] = *item.seconds;
    if (item.channels) json["channels"] = *item.channels;
}

void from_json(const nlohmann::json& json, SampleManifest::Item& item) {
    fields::requireObject(json);
    item.id = fields::requiredString(json, "id");
    item.title = fields::requiredString(json, "title");
    item.file = fields::requiredString(json, "file");
    item.seconds = fields::optional<double>(json, "seconds");
    item.channels = fields::optionalInt64(json, "channels");
}

void to_json(nlohmann::json& json, const SampleManifest& manifest) {
    json = {{"set", manifest.set},
            {"version", manifest.version},
            {"madeAt", fields::isoDate(manifest.madeAt)},
            {"items", manifest.items}};
}

void from_json(const nlohmann::json& json, SampleManifest& manifest) {
    fields::requireObject(json);
    manifest.set = fields::requiredString(json, "set");
    manifest.version = fields::requiredString(json, "version");
    // The lookup sits inside the callback so that fields::at covers a missing key as well as the
    // parsing.
    manifest.madeAt = fields::at("madeAt", [&] { return fields::parseISODate(json.at("madeAt")); });
    manifest.items = fields::requiredList<SampleManifest::Item>(json, "items", "id");
}

} // namespace vel
