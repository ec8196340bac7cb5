#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The signed catalog's settings that the build compiles in (VelCore/CMakeLists.txt) and what the running
// application contributes.
namespace vel::CatalogSettings {

// The catalog server's base address, ending with "/".
std::string serverBase();
// The trusted catalog-signature key: the build setting's base64 text of a 32-byte Ed25519 public key.
// Empty when the setting is empty, so that nothing verifies.
std::vector<std::string> trustedKeys();
// A raw 32-byte public key from its base64 or base64url text; nothing for anything else.
std::optional<std::string> decodePublicKey(std::string_view text);
// The running application's build number; 0 when it is not a plain number.
int64_t appBuild();
// The data root's "Catalog" folder.
std::filesystem::path storeFolder();

} // namespace vel::CatalogSettings
