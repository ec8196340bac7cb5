#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VelCore/Catalog/Store/CatalogManifest.h"

namespace quarntest {

// A publisher's fresh Ed25519 key pair that signs catalog manifests as the catalog server's publisher does.
class CatalogSigner {
  public:
    CatalogSigner();

    // The envelope of exactly these manifest bytes.
    vel::ManifestEnvelope sign(const std::string& manifestBytes) const;
    vel::ManifestEnvelope sign(const vel::CatalogManifest& manifest) const { return sign(manifest.encode()); }

    const std::string& privateKey() const { return privateKey_; }
    // 32 raw bytes, as a store trusts it.
    const std::string& publicKey() const { return publicKey_; }

  private:
    std::string privateKey_;
    std::string publicKey_;
};

// A catalog version in memory: its files by path, in publishing order.
struct CatalogVersion {
    std::string version;
    std::vector<std::pair<std::string, std::string>> files;
    int64_t minApp = 1;
    std::string track = "public";

    vel::CatalogManifest manifest() const;
    // The contents by digest, as the server hands them out.
    std::map<std::string, std::string> byDigest() const;
};

} // namespace quarntest
