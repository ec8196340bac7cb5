/*
 * Runs the command-line program's catalog command as a separate process and judges it by exit code
 * and standard output. The bundled resources are the default input, and files written to a
 * temporary directory are passed with --file. Files of the wrong shape, absent files and a catalog
 * that contradicts itself must end with exit code 1.
 */
#include <gtest/gtest.h>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

const std::filesystem::path resources = std::filesystem::path(QUARN_SOURCE_DIR) / "QuarnAI/Resources";

// Puts the subcommand ahead of the given arguments and points the program at the source tree's
// resources through its environment.
quarntest::ProgramResult catalogCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"catalog"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return quarntest::runProgram(quarntest::quarnctlPath(), all,
                                 {{"QUARN_RESOURCE_DIR", resources.string()}});
}

} // namespace

TEST(QuarnctlCatalog, ListsTheBundledCatalog) {
    auto result = catalogCommand({});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* text : {"qwen3.5:2b", "qwen3.5:4b", "gemma4:31b", "Qwen3 임베딩"}) {
        EXPECT_NE(result.standardOutput.find(text), std::string::npos) << text;
    }
}

TEST(QuarnctlCatalog, BadFilesFailWithoutCrashing) {
    quarntest::TempDir dir;
    // Three different flaws: a runtime that is a number where a string is needed, an object
    // without models and tiers, and text that is no JSON.
    const std::pair<const char*, const char*> files[] = {
        {"numeric-runtime.json",
         R"({"version":1,"embed":"e","models":[{"id":"e","runtime":7,"title":"E","family":"f","bytes":1,)"
         R"("capabilities":[],"license":"","verifications":[]}],"tiers":[]})"},
        {"missing-keys.json", R"({"version":1,"embed":"e"})"},
        {"not-json.json", "model catalog"},
    };
    for (auto [name, contents] : files) {
        quarntest::writeFile(dir / name, contents);
        EXPECT_EQ(catalogCommand({"--file", (dir / name).string()}).exitCode, 1) << name;
    }
    EXPECT_EQ(catalogCommand({"--file", (dir / "absent.json").string()}).exitCode, 1);
}

TEST(QuarnctlCatalog, TiersNamingUnknownModelsAreProblems) {
    quarntest::TempDir dir;
    // This file parses, but its tier names ghost as its main model while the models hold just e.
    // The output has to name the culprit, not only fail.
    quarntest::writeFile(dir / "dangling.json",
                         R"({"version":1,"embed":"e","models":[{"id":"e","runtime":"ollama","title":"E",)"
                         R"("family":"f","bytes":1,"capabilities":[],"license":"","verifications":[]}],)"
                         R"("tiers":[{"id":"t","title":"T","maxMemoryGB":8,"main":"ghost","context":1}]})");
    auto result = catalogCommand({"--file", (dir / "dangling.json").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardOutput.find("ghost"), std::string::npos);
}

TEST(QuarnctlCatalog, MissingResourceSaysSo) {
    quarntest::TempDir empty;
    // Called directly, since catalogCommand would set the real resource directory.
    auto result = quarntest::runProgram(quarntest::quarnctlPath(), {"catalog"},
                                        {{"QUARN_RESOURCE_DIR", empty.path().string()}});
    EXPECT_EQ(result.exitCode, 1);
}
