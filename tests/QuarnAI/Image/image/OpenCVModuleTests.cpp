/*
 * Checks the loading of the OpenCV module through OwnModule: a folder without it gives a
 * QuarnError that names the library, and the built module supplies the function pointers tested
 * here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QuarnAI/Modules/OpenCVFunctions.h"
#include "QuarnSupport/OwnModule.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

using namespace quarn;

namespace {

TEST(OpenCVModule, AMissingModuleIsNamed) {
    quarntest::TempDir empty;
    // Stays in place if nothing is thrown, so the match below fails with a readable text.
    std::string message = "(nothing thrown)";
    try {
        OwnModule::load<OpenCVFunctions>(empty.path());
    } catch (const QuarnError& error) {
        message = error.message;
    }
    EXPECT_THAT(message, testing::StartsWith("OpenCV 라이브러리를 불러오지 못했다: quarn-opencv.so ("));
}

TEST(OpenCVModule, TheBuiltModuleGivesEveryFunction) {
    const auto& functions = OwnModule::loaded<OpenCVFunctions>();
    EXPECT_NE(functions.resample, nullptr);
    EXPECT_NE(functions.findPeople, nullptr);
    EXPECT_NE(functions.detectRuledTables, nullptr);
    // Equal addresses show that repeated calls share one function table.
    EXPECT_EQ(&OwnModule::loaded<OpenCVFunctions>(), &functions);
}

} // namespace
