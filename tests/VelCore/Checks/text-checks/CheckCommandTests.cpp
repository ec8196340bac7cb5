/*
 * Runs the built command-line tool as a separate process and checks its exit code, standard output
 * and standard error. Input text goes in through standard input, while facts and JSON values come
 * from files in a temporary folder. Findings do not make the tool fail: it exits with 0 whether or
 * not it reports something, with 1 when a file cannot be used, and with 2 when the arguments are
 * wrong.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

// Puts "check" in front of the arguments, so callers name just the subcommand. Standard input is
// empty unless text is passed.
quarntest::ProgramResult checkTool(const std::vector<std::string>& arguments, const std::string& input = {}) {
    std::vector<std::string> full{"check"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    return quarntest::runProgram(
        std::filesystem::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl", full, {}, input);
}

TEST(CheckCommand, NumbersPrintsTheUnbackedTokens) {
    quarntest::TempDir folder;
    quarntest::writeFile(folder / "f.txt", "12,345,678원\n");
    // 1,230만 is 12,300,000, which agrees with the fact 12,345,678 in its first three digits. Such
    // a shortened amount counts as backed and nothing is printed.
    auto backed = checkTool({"numbers", "--facts", (folder / "f.txt").string()}, "1,230만원을 팔았다\n");
    EXPECT_EQ(backed.exitCode, 0) << backed.standardError;
    EXPECT_EQ(backed.standardOutput, "");
    // 999만 is 9,990,000 and matches no fact, nor does the bare 13. Tokens are printed one per line
    // in text order.
    auto invented =
        checkTool({"numbers", "--facts", (folder / "f.txt").string()}, "999만원을 팔았다\n끝 13\n");
    EXPECT_EQ(invented.exitCode, 0) << invented.standardError;
    EXPECT_EQ(invented.standardOutput, "999만원\n13\n");
}

TEST(CheckCommand, PrunePrintsValueEntriesAndCount) {
    quarntest::TempDir folder;
    quarntest::writeFile(folder / "f.txt", "12,345,678원\n");
    quarntest::writeFile(folder / "v.json", R"({"s": "첫 문장 12,345,678원. 둘째 999만원."})");
    auto result = checkTool({"prune", "--facts", (folder / "f.txt").string(), (folder / "v.json").string()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // Only the sentence with the unbacked amount is cut from s; the other stays. The pruned JSON
    // comes first, then the removed sentence with its key, then the count.
    EXPECT_EQ(result.standardOutput,
              "{\"s\":\"첫 문장 12,345,678원.\"}\nremoved s 둘째 999만원.\nchecked 1\n");
}

TEST(CheckCommand, MoneyHanjaAndName) {
    auto money = checkTool({"money"}, "재료비 5만원, 인건비 3원, 총 100만원\n");
    EXPECT_EQ(money.exitCode, 0) << money.standardError;
    // Beside 50,000 and 1,000,000 the 3원 stands out. It is listed first and then marked inside the
    // otherwise unchanged text.
    EXPECT_EQ(money.standardOutput, "suspect 3\n재료비 5만원, 인건비 3원 (확인 필요), 총 100만원\n");
    auto hanja = checkTool({"hanja"}, "매출은 增加했다. 정리했OK");
    // The mixed token takes in just the one Hangul syllable touching the Latin letters: "했OK", not
    // "정리했OK".
    EXPECT_EQ(hanja.standardOutput, "增加\n했OK\n");
    auto warning = checkTool({"hanja", "--name", "신중한 모델"}, "매출은 增加했다. 정리했OK");
    // With a name given, the same findings are joined by commas into one warning sentence.
    EXPECT_EQ(warning.standardOutput, "신중한 모델 진단에 한자·영문 섞임: 增加, 했OK\n");
    auto name = checkTool({"name", "가나다"}, "가나도 님과 가나다 님\n");
    EXPECT_EQ(name.exitCode, 0) << name.standardError;
    // The near miss 가나도 is replaced and listed as a fix; the occurrence that was already right is
    // counted as exact.
    EXPECT_EQ(name.standardOutput, "가나다 님과 가나다 님\nfix 가나도\nexact 1\n");
}

TEST(CheckCommand, BadInvocationsAndFiles) {
    quarntest::TempDir folder;
    quarntest::writeFile(folder / "f.txt", "1\n");
    quarntest::writeFile(folder / "bad.json", "{\"a\": ");
    // These are no subcommand, a missing --facts, a missing value file, a missing name, a surplus
    // argument and an unknown subcommand.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"numbers"}, {"prune", "--facts", "x"}, {"name"}, {"hanja", "extra"}, {"spell"}}) {
        auto result = checkTool(arguments);
        // The empty case is tested first because arguments[0] must not be read from an empty list.
        EXPECT_EQ(result.exitCode, 2) << (arguments.empty() ? "" : arguments[0]);
    }
    auto missing = checkTool({"numbers", "--facts", (folder / "none.txt").string()}, "1");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.standardError.find("none.txt"), std::string::npos) << missing.standardError;
    // The facts file is readable here, so the failure comes from the truncated JSON.
    auto notJSON =
        checkTool({"prune", "--facts", (folder / "f.txt").string(), (folder / "bad.json").string()});
    EXPECT_EQ(notJSON.exitCode, 1);
    EXPECT_NE(notJSON.standardError.find("검사할 값이 JSON이 아니다: "), std::string::npos)
        << notJSON.standardError;
    auto help = checkTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.standardOutput.find("check numbers --facts FILE"), std::string::npos)
        << help.standardOutput;
    // Invalid UTF-8 on standard input is read repaired, never a crash.
    auto invalid = checkTool({"hanja"}, "\xff增\xfe");
    EXPECT_EQ(invalid.exitCode, 0);
    EXPECT_EQ(invalid.standardOutput, "增\n");
}

} // namespace
