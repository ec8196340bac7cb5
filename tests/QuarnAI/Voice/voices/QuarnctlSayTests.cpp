/*
 * Runs quarnctl's `say` command and judges it from outside, by exit code, printed text and the
 * audio file it leaves in a temporary folder.
 */
#include <gtest/gtest.h>

#include "QuarnAI/Audio/AudioKit.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

TEST(QuarnctlSay, WritesSpeech) {
    quarntest::TempDir folder;
    auto file = folder / "hello.m4a";
    auto result = quarntest::runQuarnctl({"say", "--lang", "ko-KR", "안녕하세요", "-o", file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    auto buffer = quarn::AudioKit::read(file);
    EXPECT_EQ(buffer->format().channels, 1U);
    // A duration that can't be read counts as 0, so it fails the check for more than 0.3 seconds.
    EXPECT_GT(quarn::AudioKit::duration(file).value_or(0), 0.3);
}

TEST(QuarnctlSay, ListsVoicesAndRefusesUnknownLanguages) {
    auto list = quarntest::runQuarnctl({"say", "--list", "--lang", "ko"});
    ASSERT_EQ(list.exitCode, 0) << list.standardError;
    EXPECT_NE(list.standardOutput.find("ko-KR"), std::string::npos) << list.standardOutput;

    quarntest::TempDir folder;
    auto result =
        quarntest::runQuarnctl({"say", "--lang", "xx-YY", "안녕", "-o", (folder / "x.m4a").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find("xx-YY 목소리가 이 컴퓨터에 없다"), std::string::npos)
        << result.standardError;
    // A refused language must leave nothing behind at the output path.
    EXPECT_FALSE(std::filesystem::exists(folder / "x.m4a"));
}

} // namespace
