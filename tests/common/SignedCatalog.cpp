/*
 * Turns files held in memory into a manifest of SHA-256 digests and sizes, and signs manifest
 * bytes with a key pair generated for each signer. The digests in manifest() and the keys of
 * byDigest() come from the same hash, so each manifest entry finds its contents in that map.
 */
#include "common/SignedCatalog.h"

#include "QuarnSupport/CodeSignature.h"
#include "QuarnSupport/Ed25519.h"
#include "VelCore/Catalog/Store/Base64URL.h"
#include "VelCore/Catalog/Store/CatalogStore.h"

namespace quarntest {

CatalogSigner::CatalogSigner() {
    privateKey_ = quarn::CodeSignature::generateKeyPair().privateKey;
    publicKey_ = quarn::Ed25519::rawPublicKey(privateKey_);
}

vel::ManifestEnvelope CatalogSigner::sign(const std::string& manifestBytes) const {
    // The signature covers the raw manifest bytes, not their Base64URL text.
    return {vel::Base64URL::encode(manifestBytes),
            vel::Base64URL::encode(quarn::Ed25519::sign(privateKey_, manifestBytes))};
}

vel::CatalogManifest CatalogVersion::manifest() const {
    vel::CatalogManifest manifest{1, minApp, version, track, {}};
    for (const auto& [path, bytes] : files)
        manifest.files.push_back(
            {path, vel::CatalogStore::sha256(bytes), static_cast<int64_t>(bytes.size())});
    return manifest;
}

std::map<std::string, std::string> CatalogVersion::byDigest() const {
    std::map<std::string, std::string> contents;
    // Files with equal bytes share one entry, so the map can be smaller than the file list.
    for (const auto& [path, bytes] : files)
        contents[vel::CatalogStore::sha256(bytes)] = bytes;
    return contents;
}

} // namespace quarntest
