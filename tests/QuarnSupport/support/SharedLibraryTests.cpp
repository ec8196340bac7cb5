/*
 * Loads the math library through SharedLibrary and calls a function resolved from it, then checks
 * the messages of the two failures: a library that is missing and a function that is missing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SharedLibrary.h"

using namespace quarn;

namespace {

// Turns the thrown error into its message. A null symbolName stops after loading, and the fixed
// text at the end makes a missing throw show up as a mismatch.
std::string sharedLibraryFailure(const std::string& soname, const char* symbolName = nullptr) {
    try {
        SharedLibrary library("테스트", soname);
        if (symbolName) {
            void (*function)() = nullptr;
            library.resolve(symbolName, function);
        }
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(nothing thrown)";
}

TEST(SharedLibrary, ResolvesTheLibrarysOwnFunctions) {
    SharedLibrary library("libm", "libm.so.6");
    decltype(&::cos) cosine = nullptr;
    library.resolve("cos", cosine);
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(library.soname(), "libm.so.6");
}

TEST(SharedLibrary, AMissingLibraryIsNamed) {
    EXPECT_EQ(sharedLibraryFailure("libquarn-missing.so.1"),
              "테스트 라이브러리를 불러오지 못했다: libquarn-missing.so.1");
}

TEST(SharedLibrary, AMissingFunctionIsNamedWithItsLibrary) {
    EXPECT_EQ(sharedLibraryFailure("libm.so.6", "quarn_missing_function"),
              "테스트 라이브러리를 불러오지 못했다: libm.so.6 (quarn_missing_function)");
}

} // namespace
