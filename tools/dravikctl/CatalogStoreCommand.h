#pragma once

#include <string>

#include "Command.h"

namespace dravikctl {

// "catalog keygen|publish|install|open|serve|sync …": the signed catalog, its store and its server.
bool isSignedCatalogCommand(const std::string& subcommand);
int signedCatalog(const std::string& subcommand, Args args);

extern const char* const signedCatalogUsage;

} // namespace dravikctl
