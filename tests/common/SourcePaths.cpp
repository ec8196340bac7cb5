/*
 * Returns the two directory paths that the build defines as macros.
 */
#include "common/SourcePaths.h"

namespace quarntest {
const char* sourceDir() {
    return QUARN_TEST_SOURCE_DIR;
}
const char* binaryDir() {
    return QUARN_TEST_BINARY_DIR;
}
} // namespace quarntest
