/*
 * Checks that OwnModule loads a shared module from a folder and hands back its table of functions.
 * Each load is told what to open by a descriptor type that gives the engine, module and entry
 * names. The failing loads go through loadMessage, which turns the thrown QuarnError into text to
 * compare. The others use the built test module and check that values, exceptions and the table's
 * address come back as they should.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QuarnSupport/OwnModule.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"
#include "common/modules/TestModuleFunctions.h"

namespace fs = std::filesystem;
using namespace quarn;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

fs::path testModuleFolder() {
    return fs::path(QUARN_BINARY_DIR) / "tests" / "test-modules";
}

// The test module under an entry name it does not export.
struct WithoutEntry {
    // The engine and module names match the real test module, so the library opens and the lookup
    // of the entry is the step that fails.
    static constexpr const char* engine = "Test";
    static constexpr const char* module = "quarn-test-module";
    static constexpr const char* entry = "quarn_no_such_entry";
};

// A module the build never makes.
struct NeverBuilt {
    static constexpr const char* engine = "Nothing";
    static constexpr const char* module = "quarn-never-built";
    static constexpr const char* entry = "quarn_never_built_functions";
};

// A load that succeeds gives a fixed text, so it fails the comparison instead of passing unseen.
// Exceptions of other types go on to the test framework.
template <typename Load> std::string loadMessage(Load load) {
    try {
        load();
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(nothing thrown)";
}

TEST(OwnModule, AModuleMissingFromItsFolderIsNamed) {
    quarntest::TempDir folder;
    const auto message = loadMessage([&] { OwnModule::load<TestModuleFunctions>(folder.path()); });
    EXPECT_THAT(message, StartsWith("Test 라이브러리를 불러오지 못했다: quarn-test-module.so ("));
    // The loader's reason names the file it looked for.
    EXPECT_THAT(message, HasSubstr((folder / "quarn-test-module.so").string()));
}

TEST(OwnModule, AModuleWithoutItsEntryIsNamedWithTheEntry) {
    // Here the parentheses hold the entry's name, where a file that cannot be opened has the
    // loader's reason.
    EXPECT_EQ(loadMessage([] { OwnModule::load<WithoutEntry>(testModuleFolder()); }),
              "Test 라이브러리를 불러오지 못했다: quarn-test-module.so (quarn_no_such_entry)");
}

TEST(OwnModule, ItsFunctionsTakeAndGiveOurValues) {
    const auto& functions = OwnModule::load<TestModuleFunctions>(testModuleFolder());
    EXPECT_EQ(functions.reversed("module"), "eludom");
    // Opened once: the same table every time.
    EXPECT_EQ(&OwnModule::load<TestModuleFunctions>(testModuleFolder()), &functions);
}

TEST(OwnModule, AQuarnErrorThrownInsideReachesTheCallerWhole) {
    const auto& functions = OwnModule::load<TestModuleFunctions>(testModuleFolder());
    try {
        functions.fail("문자 인식 데이터를 읽지 못했다");
        FAIL() << "nothing thrown";
    } catch (const QuarnError& error) {
        // This catch is reached only if the type thrown inside the module counts as the same
        // QuarnError here. The message and the flag must both survive the crossing.
        EXPECT_EQ(error.message, "문자 인식 데이터를 읽지 못했다");
        EXPECT_FALSE(error.isRefusal);
    }
}

TEST(OwnModule, AFailedLoadIsTriedAgainOnTheNextCall) {
    const std::string expected = "Nothing 라이브러리를 불러오지 못했다: quarn-never-built.so (";
    EXPECT_THAT(loadMessage([] { OwnModule::loaded<NeverBuilt>(); }), StartsWith(expected));
    // The second call must throw as well, rather than hand out a table that the first call failed
    // to fill.
    EXPECT_THAT(loadMessage([] { OwnModule::loaded<NeverBuilt>(); }), StartsWith(expected));
}

TEST(OwnModule, TheBuiltFolderIsAnAbsolutePath) {
    EXPECT_TRUE(OwnModule::builtFolder().is_absolute());
    EXPECT_TRUE(fs::is_directory(OwnModule::builtFolder()));
}

} // namespace
