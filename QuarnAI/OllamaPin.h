#pragma once

#include <string_view>

namespace quarn::OllamaPin {

// The pinned server release the system installs and runs.
inline constexpr std::string_view version = "0.40.6";
// The signing team of the pinned release's executable.
inline constexpr std::string_view expectedTeamIdentifier = "QRNOLLAMA1";

} // namespace quarn::OllamaPin
