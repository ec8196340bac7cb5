/*
 * Converts manifests and their signed envelopes between JSON text and structs. Decoding is all or
 * nothing: a missing field, a wrong type or one bad file entry gives no value instead of a partly
 * filled struct. Only shape and types are tested, so paths, digests, sizes and signatures are
 * passed on unjudged. Encoding goes through nlohmann::json, whose objects keep their keys sorted,
 * which fixes the key order in the bytes that get signed.
 */
#include "VelCore/Catalog/Store/CatalogManifest.h"

#include <cstdint>

#include "QuarnSupport/JSONDocument.h"

namespace vel {

namespace {

// A manifest is two levels deep; anything deeper is not one.
constexpr size_t kManifestMaxDepth = 8;

std::optional<int64_t> wholeNumber(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    // is_number_integer is true for unsigned values too, so they are handled first.
    // 9223372036854775808, one above INT64_MAX, is refused here instead of turning negative in the
    // conversion; 3.0 is a floating-point value and gives nothing.
    if (found->is_number_unsigned()) {
        auto value = found->get<uint64_t>();
        if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<int64_t>();
    return std::nullopt;
}

std::optional<std::string> manifestText(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<CatalogManifest::File> manifestFile(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto path = manifestText(json, "path");
    auto sha256 = manifestText(json, "sha256");
    auto bytes = wholeNumber(json, "bytes");
    if (!path || !sha256 || !bytes) return std::nullopt;
    return CatalogManifest::File{std::move(*path), std::move(*sha256), *bytes};
}

} // namespace

std::optional<CatalogManifest> CatalogManifest::decode(std::string_view json) {
    auto parsed = quarn::parseJSONDocument(json, kManifestMaxDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto schema = wholeNumber(*parsed, "schema");
    auto minApp = wholeNumber(*parsed, "minApp");
    auto version = manifestText(*parsed, "version");
    auto track = manifestText(*parsed, "track");
    auto files = parsed->find("files");
    // The end test must come before is_array, because the end iterator may not be dereferenced.
    if (!schema || !minApp || !version || !track || files == parsed->end() || !files->is_array())
        return std::nullopt;
    CatalogManifest manifest{*schema, *minApp, std::move(*version), std::move(*track), {}};
    manifest.files.reserve(files->size());
    for (const auto& entry : *files) {
        auto file = manifestFile(entry);
        if (!file) return std::nullopt;
        manifest.files.push_back(std::move(*file));
    }
    return manifest;
}

std::string CatalogManifest::encode() const {
    // The conversion finds the to_json overloads below; dump() throws when a text is not valid
    // UTF-8.
    return nlohmann::json(*this).dump();
}

void to_json(nlohmann::json& json, const CatalogManifest::File& file) {
    json = nlohmann::json{{"path", file.path}, {"sha256", file.sha256}, {"bytes", file.bytes}};
}

// The order written here does not reach the output, which starts with "files" and ends with
// "version".
void to_json(nlohmann::json& json, const CatalogManifest& manifest) {
    json = nlohmann::json{{"schema", manifest.schema},
                          {"minApp", manifest.minApp},
                          {"version", manifest.version},
                          {"track", manifest.track},
                          {"files", manifest.files}};
}

// Both texts are taken as they stand; the inner manifest is not parsed here, so an envelope can
// decode although its manifest does not.
std::optional<ManifestEnvelope> ManifestEnvelope::decode(std::string_view json) {
    auto parsed = quarn::parseJSONDocument(json, kManifestMaxDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto manifest = manifestText(*parsed, "manifest");
    auto sig = manifestText(*parsed, "sig");
    if (!manifest || !sig) return std::nullopt;
    return ManifestEnvelope{std::move(*manifest), std::move(*sig)};
}

std::string ManifestEnvelope::encode() const {
    return nlohmann::json{{"manifest", manifest}, {"sig", sig}}.dump();
}

} // namespace vel
