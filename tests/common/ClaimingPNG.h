#pragma once

#include <cstdint>
#include <string>

namespace quarntest {

// A well-formed PNG whose header claims `width` × `height` RGBA pixels while its data holds a few bytes: what
// a hostile file sends to make a reader allocate gigabytes.
std::string claimingPNG(uint32_t width, uint32_t height);

} // namespace quarntest
