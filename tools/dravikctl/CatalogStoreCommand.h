#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Command.h"

namespace dravikctl {

// "catalog keygen|publish|install|open|serve|sync …": the signed catalog, its store and its server.
bool isSignedCatalogCommand(const std::string& subcommand);
int signedCatalog(const std::string& subcommand, Args args);

extern const char* const signedCatalogUsage;

// The keys a signed catalog is checked with: --trust PUB when given, else the key the build trusts. Nothing,
// after a usage error on standard error, for a PUB that is no key or when neither is there.
std::optional<std::vector<std::string>> trustedCatalogKeys(const std::optional<std::string>& trust);

} // namespace dravikctl
