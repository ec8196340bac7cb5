/*
 * Checks loading of the Tesseract module: a directory without it gives an error that names the
 * library file, while the built module has both function pointers set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QuarnAI/Modules/TesseractFunctions.h"
#include "QuarnSupport/OwnModule.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

using namespace quarn;

namespace {

TEST(TesseractModule, AMissingModuleIsNamed) {
    quarntest::TempDir empty;
    std::string message = "(nothing thrown)";
    try {
        OwnModule::load<TesseractFunctions>(empty.path());
    } catch (const QuarnError& error) {
        message = error.message;
    }
    EXPECT_THAT(message, testing::StartsWith("Tesseract 라이브러리를 불러오지 못했다: quarn-tesseract.so ("));
}

TEST(TesseractModule, TheBuiltModuleGivesEveryFunction) {
    const auto& functions = OwnModule::loaded<TesseractFunctions>();
    EXPECT_NE(functions.readWords, nullptr);
    EXPECT_NE(functions.idleEngines, nullptr);
    // A second call has to hand back the same table, so a reference kept from an earlier call
    // still names the current one.
    EXPECT_EQ(&OwnModule::loaded<TesseractFunctions>(), &functions);
}

} // namespace
