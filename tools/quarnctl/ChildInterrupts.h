#pragma once

#include <string_view>

namespace quarnctl::ChildInterrupts {

// Whether the subcommand starts tools of its own (the image generator, uv, the media tools) that run in
// process groups of their own, out of the terminal's reach.
bool startsTools(std::string_view subcommand);

// Call first in main, before any thread starts: Ctrl-C, SIGTERM and SIGHUP end every child this program
// started, each with its process group, and then the program with 128 + the signal.
void install();

} // namespace quarnctl::ChildInterrupts
