/*
 * Checks the run-time loading of libsamplerate: the library name, the function pointers and the
 * text of both load failures. The shared instance from get() covers success, while
 * samplerateLoadMessage constructs a separate instance with a bad name and returns the QuarnError
 * text.
 */
#include <gtest/gtest.h>

#include <regex>

#include "QuarnAI/Audio/SamplerateLibrary.h"
#include "QuarnAI/Audio/SndfileLibrary.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;

namespace {

std::string samplerateLoadMessage(const std::string& soname) {
    try {
        SamplerateLibrary library(soname);
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(nothing thrown)";
}

TEST(SamplerateLibrary, TheSonameIsTheBuiltLibrarys) {
    // The whole name must match, so a single number has to follow .so and a longer version is
    // refused.
    EXPECT_TRUE(std::regex_match(SamplerateLibrary::builtSoname(), std::regex(R"(libsamplerate\.so\.\d+)")))
        << SamplerateLibrary::builtSoname();
}

TEST(SamplerateLibrary, LoadsEveryFunction) {
    const auto& library = SamplerateLibrary::get();
    EXPECT_NE(library.src_simple, nullptr);
    EXPECT_NE(library.src_new, nullptr);
    EXPECT_NE(library.src_process, nullptr);
    EXPECT_NE(library.src_delete, nullptr);
    // Calling through the pointer shows that it leads to a working function, which a null check
    // cannot.
    EXPECT_TRUE(library.src_is_valid_ratio(2.0));
    EXPECT_FALSE(library.src_is_valid_ratio(0.0));
    EXPECT_EQ(&SamplerateLibrary::get(), &library);
}

TEST(SamplerateLibrary, AMissingLibraryIsNamed) {
    EXPECT_EQ(samplerateLoadMessage("libquarn-missing.so.1"),
              "libsamplerate 라이브러리를 불러오지 못했다: libquarn-missing.so.1");
}

TEST(SamplerateLibrary, ALibraryWithoutTheFunctionsIsNamedWithTheFunction) {
    // libsndfile can be loaded but lacks libsamplerate's functions, so the failure comes at the
    // symbol lookup and the message adds the function's name.
    auto other = SndfileLibrary::builtSoname();
    EXPECT_EQ(samplerateLoadMessage(other),
              "libsamplerate 라이브러리를 불러오지 못했다: " + other + " (src_is_valid_ratio)");
}

} // namespace
