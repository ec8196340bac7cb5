#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vel {

// One catalog version: every file with its digest and size. JSON keys are the field names.
struct CatalogManifest {
    struct File {
        // Relative to the catalog root, "/" between components.
        std::string path;
        // 64 lower-case hexadecimal digits; also the file's id on the catalog server.
        std::string sha256;
        int64_t bytes = 0;

        bool operator==(const File&) const = default;
    };

    int64_t schema = 0;
    // The lowest application build that may use this version.
    int64_t minApp = 0;
    // Also the name of the version's folder in the store.
    std::string version;
    // The release track it was published for; a sync takes it only on that track.
    std::string track;
    // In publishing order.
    std::vector<File> files;

    bool operator==(const CatalogManifest&) const = default;

    // Every field required with its JSON type (integers whole and within 64 bits); unknown keys ignored.
    // Nothing for anything else.
    static std::optional<CatalogManifest> decode(std::string_view json);
    // Compact JSON with sorted keys: the bytes a publisher signs.
    std::string encode() const;
};

// What the catalog server sends and the store keeps as a version's "manifest.json": the manifest's exact
// JSON bytes and the Ed25519 signature over them, each as base64url text.
struct ManifestEnvelope {
    std::string manifest;
    std::string sig;

    bool operator==(const ManifestEnvelope&) const = default;

    // A JSON object with the two texts; nothing for anything else.
    static std::optional<ManifestEnvelope> decode(std::string_view json);
    // Compact JSON, keys sorted ("manifest", then "sig").
    std::string encode() const;
};

void to_json(nlohmann::json& json, const CatalogManifest::File& file);
void to_json(nlohmann::json& json, const CatalogManifest& manifest);

} // namespace vel
