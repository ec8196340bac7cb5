#pragma once

// Where the tests find the source tree and the build tree. The paths are compiled into SourcePaths.cpp
// alone, so the other files compile alike in every checkout and share the compiler cache.
namespace quarntest {
const char* sourceDir();
const char* binaryDir();
} // namespace quarntest
