#pragma once

#include <string>
#include <string_view>

namespace quarn {

// The engines whose pinned packages are built on MLX for Apple silicon (the neural voices, the voice
// worker's recognizer, the image tool) have no Linux build: here they are unavailable, never offered for
// preparation. Programs of builds with test hooks link the stand-ins' declaration (tools/stand-in-engines),
// through which the stand-in engines can say they are present; release programs have none.
namespace PlatformEngines {

// Whether the MLX engines run here: false unless a linked stand-in declaration says so.
bool mlxRuns();

// The unavailable text of an MLX engine: "이 컴퓨터에서는 " + `engine` with its object particle +
// " 쓸 수 없다 (Apple silicon 전용)".
std::string unavailableText(std::string_view engine);

// Installed once at start-up by the stand-ins' declaration; asked on every mlxRuns().
using Declaration = bool (*)();
void setStandInDeclaration(Declaration declaration);

} // namespace PlatformEngines

} // namespace quarn
