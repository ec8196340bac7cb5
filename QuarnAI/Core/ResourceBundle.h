#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "QuarnSupport/TaskContext.h"

// The AI layer's read-only resource files (the model catalog and the like).
namespace quarn::ResourceBundle {

// The environment variable that points tests at another resource folder.
inline constexpr const char* overrideVariable = "QUARN_RESOURCE_DIR";

// Bound for the duration of a task (and its child tasks): wins over everything below.
extern const TaskLocal<std::filesystem::path> folderOverride;

// The first of: the bound override, $QUARN_RESOURCE_DIR (when set and not empty, whether or not it exists),
// the installed share folder, a "resources" folder beside the executable (in an application bundle,
// Contents/Resources), the source tree's resources.
// Nullopt when none of the others exists.
std::optional<std::filesystem::path> folder();

// The resource file `name` in that folder, when it is there.
std::optional<std::filesystem::path> file(std::string_view name);

} // namespace quarn::ResourceBundle
