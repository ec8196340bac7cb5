/*
 * Checks that EspeakLibrary loads espeak-ng at run time and finds its functions by name. The tests
 * use the shared instance from get() for the working case, and the constructor that takes a soname
 * to provoke and read load errors.
 */
#include <gtest/gtest.h>

#include <regex>

#include "QuarnAI/Audio/SndfileLibrary.h"
#include "QuarnAI/Voice/EspeakLibrary.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;

namespace {

std::string espeakLoadMessage(const std::string& soname) {
    try {
        EspeakLibrary library(soname);
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(nothing thrown)";
}

TEST(EspeakLibrary, TheSonameIsTheBuiltLibrarys) {
    // The pattern requires a version number after ".so." but leaves its value open.
    EXPECT_TRUE(std::regex_match(EspeakLibrary::builtSoname(), std::regex(R"(libespeak-ng\.so\.\d+)")))
        << EspeakLibrary::builtSoname();
}

TEST(EspeakLibrary, LoadsEveryFunction) {
    // Loading alone leaves the engine to the voices, which initialise it under their lock.
    const auto& library = EspeakLibrary::get();
    EXPECT_NE(library.espeak_Initialize, nullptr);
    EXPECT_NE(library.espeak_ListVoices, nullptr);
    EXPECT_NE(library.espeak_SetVoiceByName, nullptr);
    EXPECT_NE(library.espeak_SetParameter, nullptr);
    EXPECT_NE(library.espeak_SetSynthCallback, nullptr);
    EXPECT_NE(library.espeak_Synth, nullptr);
    EXPECT_NE(library.espeak_Synchronize, nullptr);
    // Repeated calls must return the same object, not another loaded copy.
    EXPECT_EQ(&EspeakLibrary::get(), &library);
}

TEST(EspeakLibrary, AMissingLibraryIsNamed) {
    EXPECT_EQ(espeakLoadMessage("libquarn-missing.so.1"),
              "espeak-ng 라이브러리를 불러오지 못했다: libquarn-missing.so.1");
}

TEST(EspeakLibrary, ALibraryWithoutTheFunctionsIsNamedWithTheFunction) {
    // libsndfile is a real library that opens but lacks the espeak functions, so the failure comes
    // at the symbol lookup and the message adds the function's name.
    auto other = SndfileLibrary::builtSoname();
    EXPECT_EQ(espeakLoadMessage(other),
              "espeak-ng 라이브러리를 불러오지 못했다: " + other + " (espeak_Initialize)");
}

} // namespace
