/*
 * Covers three small helpers of a run: loading a sample file into a typed value, reading swap use
 * from a meminfo file, and a few fixed default values. The sample tests work in a temporary data
 * root and tell a missing file apart from one that is there but cannot be read. The swap tests
 * feed in made-up meminfo texts, since the real figures change from moment to moment.
 */
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "QuarnSupport/QuarnError.h"
#include "RunCoreTestSupport.h"
#include "VelCore/Run/SampleLoader.h"
#include "VelCore/Run/StoredDefaults.h"
#include "VelCore/Run/Swap.h"

namespace {

struct LedgerSample {
    std::string shop;
    std::vector<int> amounts;
};

// at() throws when a key is absent and get_to() when the type does not fit, so a file of the wrong
// shape ends as an exception and not as a half-filled ledger.
void from_json(const nlohmann::json& json, LedgerSample& ledger) {
    json.at("shop").get_to(ledger.shop);
    json.at("amounts").get_to(ledger.amounts);
}

// An empty result means that the sample loaded, so callers can use it to check for refusal. Errors
// of other types pass through and fail the test.
std::string missingMessage(const std::string& set, const std::string& file) {
    try {
        vel::loadSample<LedgerSample>(set, file);
    } catch (const quarn::QuarnError& error) {
        return error.message;
    }
    return "";
}

} // namespace

TEST(SampleLoader, ReadsFromTheSafeFolderAndNamesTheIdUnchanged) {
    runcoretest::DataRoot root;
    EXPECT_EQ(missingMessage("clinic-2026", "ledger.json"),
              "샘플 clinic-2026/ledger.json이 없다 — 먼저 준비하세요");
    // The message names the id as it was given, although the folder looked in is the safe name,
    // clinic-2026-a.
    EXPECT_EQ(missingMessage("clinic/2026:a", "ledger.json"),
              "샘플 clinic/2026:a/ledger.json이 없다 — 먼저 준비하세요");
    quarntest::writeFile(root.folder.path() / "samples" / "clinic-2026-a" / "ledger.json",
                         R"({"shop":"치과","amounts":[1,2]})");
    const auto ledger = vel::loadSample<LedgerSample>("clinic/2026:a", "ledger.json");
    EXPECT_EQ(ledger.shop, "치과");
    EXPECT_EQ(ledger.amounts, (std::vector<int>{1, 2}));
}

TEST(SampleLoader, PresentButUnreadableFilesFailWithTheirOwnError) {
    runcoretest::DataRoot root;
    // A folder with the file's name, an empty file and a wrong type: each exists, so the advice to
    // prepare the sample first would mislead.
    std::filesystem::create_directories(root.folder.path() / "samples" / "s" / "ledger.json");
    quarntest::writeFile(root.folder.path() / "samples" / "s" / "empty.json", "");
    quarntest::writeFile(root.folder.path() / "samples" / "s" / "shape.json", R"({"shop":1})");
    for (const char* file : {"ledger.json", "empty.json", "shape.json"}) {
        try {
            vel::loadSample<LedgerSample>("s", file);
            ADD_FAILURE() << file;
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()).find("먼저 준비하세요"), std::string::npos) << file;
        }
    }
}

TEST(SampleLoader, HostileIdsStayInsideTheSamplesFolder) {
    runcoretest::DataRoot root;
    // These files lie where ".." and "." would lead if used unchanged. Reading one would succeed
    // and make missingMessage return an empty string.
    quarntest::writeFile(root.folder.path() / "ledger.json", R"({"shop":"밖","amounts":[]})");
    quarntest::writeFile(root.folder.path() / "samples" / "ledger.json", R"({"shop":"밖","amounts":[]})");
    for (const char* set : {"..", ".", "../..", "/"}) {
        EXPECT_NE(missingMessage(set, "ledger.json"), "") << set;
    }
    EXPECT_THROW(vel::loadSample<LedgerSample>("s", "../ledger.json"), quarn::QuarnError);
}

TEST(Swap, UsedBytesComeFromMeminfo) {
    quarntest::TempDir folder;
    // Used swap is total minus free, in bytes: 4096 - 1024 = 3072 kB, times 1024. A missing line,
    // a value that is no number, or more free than total gives 0 instead of an error or a negative
    // amount.
    const std::pair<std::string, int64_t> cases[] = {
        {"MemTotal: 100 kB\nSwapTotal:     4096 kB\nSwapFree:     1024 kB\n", 3072 * 1024},
        {"SwapTotal: 0 kB\nSwapFree: 0 kB\n", 0},
        {"SwapTotal: 10 kB\n", 0},
        {"SwapTotal: 10 kB\nSwapFree: 20 kB\n", 0},
        {"SwapTotal: x kB\nSwapFree: 1 kB\n", 0},
        {"", 0},
    };
    for (const auto& [text, used] : cases) {
        quarntest::writeFile(folder / "meminfo", text);
        EXPECT_EQ(vel::Swap::usedBytes(folder / "meminfo"), used) << text;
    }
    EXPECT_EQ(vel::Swap::usedBytes(folder / "missing"), 0);
    // Reads the real machine, where only the sign can be foretold.
    EXPECT_GE(vel::Swap::usedBytes(), 0);
}

TEST(Swap, TwoGibibytesIsSlow) {
    // The limit itself, 2 × 1024³ = 2147483648 bytes, already counts as slow; one byte less does
    // not.
    EXPECT_TRUE(vel::Swap::isSlow(2147483648));
    EXPECT_FALSE(vel::Swap::isSlow(2147483647));
    EXPECT_FALSE(vel::Swap::isSlow(0));
}

TEST(StoredDefaults, Values) {
    EXPECT_EQ(vel::StoredDefaults::SpeechSegmenter::floorThreshold, 0.012f);
    EXPECT_EQ(vel::StoredDefaults::RecognitionFormat::sampleRate, 16000);
    EXPECT_EQ(vel::StoredDefaults::pdfMargin, 48);
    EXPECT_EQ(vel::StoredDefaults::ledgerToday, "2026-10-01");
}
