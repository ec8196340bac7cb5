/*
 * Checks the wording and the equality of UpdateInstallError. The user's text is looked up in the
 * current UpdateConfiguration when it is asked for, while what() gives a fixed form for logs and
 * equality compares the case and its payload. Tests switch the shared configuration, and the
 * fixture resets it afterwards.
 */
#include <gtest/gtest.h>

#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "QuarnSupport/QuarnError.h"

using ota::UpdateConfiguration;
using ota::UpdateInstallError;

namespace {

class InstallErrorTest : public ::testing::Test {
  protected:
    void TearDown() override { UpdateConfiguration::setCurrent(UpdateConfiguration::unconfigured()); }
};

TEST_F(InstallErrorTest, EachCaseFillsItsOwnText) {
    UpdateConfiguration::setCurrent(UpdateConfiguration::dravik());
    struct Case {
        UpdateInstallError error;
        const char* text;
    };
    // Payloads go into the text unchanged: the line break at the end of the bsdtar message stays,
    // and the reason for notReplaceable lands in the middle of its sentence.
    const Case cases[] = {
        {UpdateInstallError::download("HTTP 404"), "내려받지 못했어요: HTTP 404"},
        {UpdateInstallError::notReplaceable("앱 번들이 아니에요"),
         "이 Dravik은 스스로 업데이트할 수 없어요: 앱 번들이 아니에요. 새 빌드를 받아 홈 폴더에 풀어 "
         "주세요."},
        {UpdateInstallError::sizeMismatch(10, 7), "받은 크기 7가 예상 10와 달라요"},
        {UpdateInstallError::extractFailed("bsdtar: broken\n"),
         "받은 파일을 풀지 못했어요: bsdtar: broken\n"},
        {UpdateInstallError::signature("Contents/Linux/Dravik"),
         "받은 앱의 서명 검증에 실패했어요: Contents/Linux/Dravik"},
        {UpdateInstallError::notNotarized("rejected"), "받은 앱이 공증되지 않았어요: rejected"},
        {UpdateInstallError::bundleMismatch("빌드 7, 기대 8"),
         "받은 앱이 기대한 빌드가 아니에요: 빌드 7, 기대 8"},
        {UpdateInstallError::replaceFailed("들여오기: 권한이 없다"),
         "앱을 바꿔 끼우지 못했어요: 들여오기: 권한이 없다"},
        {UpdateInstallError::needsNewerOS("13"), "Debian 13 이상이 필요해요"},
        {UpdateInstallError::noURL(), "서버가 내려받을 주소를 주지 않았어요"},
        {UpdateInstallError::noSpace(), "업데이트할 디스크 공간이 모자라요"},
        {UpdateInstallError::noAppInArchive(), "받은 파일에 Dravik.app이 없어요"},
    };
    // The error's own description and the general QuarnError::describe must agree, so callers may
    // use either.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text) << error.what();
        EXPECT_EQ(quarn::QuarnError::describe(error), text);
    }
}

TEST_F(InstallErrorTest, WordedByTheConfigurationCurrentWhenAsked) {
    UpdateConfiguration::setCurrent(UpdateConfiguration::quarnOps());
    // Built under one configuration and read under two: the error keeps its numbers, not a
    // finished sentence. The arguments are the expected size and then the size got, though both
    // texts name the one got first.
    auto error = UpdateInstallError::sizeMismatch(10, 7);
    EXPECT_EQ(error.errorDescription(), "download size 7 differs from the expected 10");
    UpdateConfiguration::setCurrent(UpdateConfiguration::dravik());
    EXPECT_EQ(error.errorDescription(), "받은 크기 7가 예상 10와 달라요");
    EXPECT_STREQ(error.what(), "sizeMismatch(10, 7)");
}

TEST_F(InstallErrorTest, EqualByCaseAndPayload) {
    EXPECT_EQ(UpdateInstallError::download("HTTP 404"), UpdateInstallError::download("HTTP 404"));
    EXPECT_NE(UpdateInstallError::download("HTTP 404"), UpdateInstallError::download("HTTP 500"));
    // The same text under another case is a different error.
    EXPECT_NE(UpdateInstallError::download("x"), UpdateInstallError::signature("x"));
    // The two sizes have fixed roles, so swapping them matters.
    EXPECT_NE(UpdateInstallError::sizeMismatch(10, 7), UpdateInstallError::sizeMismatch(7, 10));
    EXPECT_EQ(UpdateInstallError::noSpace(), UpdateInstallError::noSpace());
}

} // namespace
