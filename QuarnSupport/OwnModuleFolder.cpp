/*
 * Supplies the build's module folder from the QUARN_MODULE_FOLDER macro.
 */
#include "QuarnSupport/OwnModule.h"

namespace quarn::OwnModule {

std::filesystem::path builtFolder() {
    return QUARN_MODULE_FOLDER;
}

} // namespace quarn::OwnModule
