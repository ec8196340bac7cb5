#pragma once

#include <string>

namespace quarn {

// The Korean words for an errno value ("권한이 없다" for EACCES); the C library's own text for the rare
// ones without.
std::string systemErrorText(int error);

} // namespace quarn
