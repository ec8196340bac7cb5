#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "QuarnSupport/Sha256.h"
#include "VelCore/Samples/SampleFactory.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

using nlohmann::json;

std::string ledgerDigest(const std::string& bytes) {
    quarn::Sha256 hasher;
    hasher.update(bytes);
    return quarn::Sha256::hex(hasher.finish());
}

// The reviewed file of label "test". A change here changes every stored ledger set: it needs a new
// GeneratorVersion and a second look at the file.
TEST(LedgerMakeData, TheFileOfLabelTestIsTheReviewedOne) {
    EXPECT_TRUE(vel::SampleFactory::knownSets().contains("ledger"));
    quarntest::TempDir folder;
    const auto items = vel::SampleFactory::makeData("ledger", "test", folder.path());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0],
              (vel::SampleManifest::Item{"ledger", "ledger", "ledger.json", std::nullopt, std::nullopt}));
    const std::string bytes = quarntest::readFile(folder.path() / "ledger.json");
    EXPECT_EQ(ledgerDigest(bytes), "e334a4a9c1702b38641ae44ae7238906f32179877792c5b42e26067cf4307c05");

    // Made again, and made again after another label, the same label gives the same bytes.
    vel::SampleFactory::makeData("ledger", "other", folder.path());
    EXPECT_NE(quarntest::readFile(folder.path() / "ledger.json"), bytes);
    vel::SampleFactory::makeData("ledger", "test", folder.path());
    EXPECT_EQ(quarntest::readFile(folder.path() / "ledger.json"), bytes);
}

TEST(LedgerMakeData, TheDeveloperToolWritesTheLedger) {
    quarntest::TempDir folder;
    const auto out = folder.path() / "out" / "l";
    const auto result =
        quarntest::runProgram(std::filesystem::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl",
                              {"samples", "data", "ledger", "--label", "test", "--out", out.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, (out / "ledger.json").string() + "\n");
    const json file = json::parse(quarntest::readFile(out / "ledger.json"));
    EXPECT_EQ(file["insurance"].size(), 75u);
    size_t overcharged = 0;
    for (const auto& line : file["bank"]) {
        if (line.value("memo", "").find("2.10%") != std::string::npos) ++overcharged;
    }
    EXPECT_GT(overcharged, 0u);
}

} // namespace
