/*
 * Checks the run-time loading of PortAudio: its library name, its function pointers and the text
 * of both load failures. The shared instance from get() is examined without starting PortAudio, so
 * no audio hardware is involved. portAudioLoadMessage constructs separate instances with bad names
 * and returns the QuarnError text.
 */
#include <gtest/gtest.h>

#include <regex>

#include "QuarnAI/Audio/SndfileLibrary.h"
#include "QuarnAI/AudioEngine/PortAudioLibrary.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;

namespace {

std::string portAudioLoadMessage(const std::string& soname) {
    try {
        PortAudioLibrary library(soname);
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(nothing thrown)";
}

TEST(PortAudioLibrary, TheSonameIsTheBuiltLibrarys) {
    // The full name has to match, with exactly one number after .so.
    EXPECT_TRUE(std::regex_match(PortAudioLibrary::builtSoname(), std::regex(R"(libportaudio\.so\.\d+)")))
        << PortAudioLibrary::builtSoname();
}

TEST(PortAudioLibrary, LoadsEveryFunctionWithoutInitialising) {
    const auto& library = PortAudioLibrary::get();
    EXPECT_NE(library.Pa_Initialize, nullptr);
    EXPECT_NE(library.Pa_Terminate, nullptr);
    EXPECT_NE(library.Pa_GetDefaultOutputDevice, nullptr);
    EXPECT_NE(library.Pa_GetDefaultInputDevice, nullptr);
    EXPECT_NE(library.Pa_GetDeviceInfo, nullptr);
    EXPECT_NE(library.Pa_OpenDefaultStream, nullptr);
    EXPECT_NE(library.Pa_StartStream, nullptr);
    EXPECT_NE(library.Pa_StopStream, nullptr);
    EXPECT_NE(library.Pa_CloseStream, nullptr);
    // Only the device initialises PortAudio; the text of an error needs no initialisation.
    EXPECT_STREQ(library.Pa_GetErrorText(paNotInitialized), "PortAudio not initialized");
    // Repeated calls must share one instance, because callers hold on to the reference.
    EXPECT_EQ(&PortAudioLibrary::get(), &library);
}

TEST(PortAudioLibrary, AMissingLibraryIsNamed) {
    EXPECT_EQ(portAudioLoadMessage("libquarn-missing.so.1"),
              "PortAudio 라이브러리를 불러오지 못했다: libquarn-missing.so.1");
}

TEST(PortAudioLibrary, ALibraryWithoutTheFunctionsIsNamedWithTheFunction) {
    // libsndfile can be loaded but has no PortAudio functions, so the constructor gets past
    // loading and fails at Pa_Initialize, which the message must name.
    auto other = SndfileLibrary::builtSoname();
    EXPECT_EQ(portAudioLoadMessage(other),
              "PortAudio 라이브러리를 불러오지 못했다: " + other + " (Pa_Initialize)");
}

} // namespace
