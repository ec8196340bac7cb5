/*
 * Checks the run-time loading of libsndfile, including a first use from several threads at once.
 * Success goes through the shared instance from get(); sndfileLoadMessage constructs separate
 * instances with bad names and returns the QuarnError text for comparison.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "QuarnAI/Audio/SamplerateLibrary.h"
#include "QuarnAI/Audio/SndfileLibrary.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;

namespace {

std::string sndfileLoadMessage(const std::string& soname) {
    try {
        SndfileLibrary library(soname);
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(nothing thrown)";
}

TEST(SndfileLibrary, TheSonameIsTheBuiltLibrarys) {
    EXPECT_TRUE(std::regex_match(SndfileLibrary::builtSoname(), std::regex(R"(libsndfile\.so\.\d+)")))
        << SndfileLibrary::builtSoname();
}

TEST(SndfileLibrary, LoadsEveryFunctionOnceForAllThreads) {
    // The vector has its full size before the threads start, so each thread writes its own slot
    // and no lock is needed. The joins below must come before the slots are read.
    std::vector<const SndfileLibrary*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (auto& library : seen)
        threads.emplace_back([&library] { library = &SndfileLibrary::get(); });
    for (auto& thread : threads)
        thread.join();
    const auto& library = SndfileLibrary::get();
    for (const auto* other : seen)
        EXPECT_EQ(other, &library);
    EXPECT_NE(library.sf_open, nullptr);
    EXPECT_NE(library.sf_close, nullptr);
    EXPECT_NE(library.sf_readf_float, nullptr);
    EXPECT_NE(library.sf_writef_float, nullptr);
    SF_INFO info{};
    // A real call through the loaded pointer: libsndfile answers with null when it cannot open a
    // file.
    EXPECT_EQ(library.sf_open("/nonexistent/quarn.wav", SFM_READ, &info), nullptr);
}

TEST(SndfileLibrary, AMissingLibraryIsNamed) {
    EXPECT_EQ(sndfileLoadMessage("libquarn-missing.so.1"),
              "libsndfile 라이브러리를 불러오지 못했다: libquarn-missing.so.1");
}

TEST(SndfileLibrary, ALibraryWithoutTheFunctionsIsNamedWithTheFunction) {
    // libsamplerate loads but has no sf_open, so the error must name both the library and that
    // function.
    auto other = SamplerateLibrary::builtSoname();
    EXPECT_EQ(sndfileLoadMessage(other), "libsndfile 라이브러리를 불러오지 못했다: " + other + " (sf_open)");
}

} // namespace
