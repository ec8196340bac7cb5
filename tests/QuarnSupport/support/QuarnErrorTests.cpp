/*
 * Checks the text a user reads for a failure, whatever was thrown: the program's own errors,
 * network and file errors, other standard exceptions and exception pointers all go through
 * QuarnError::describe. Further tests cover the Korean words for system errors, the host taken
 * from a URL and the error for a file in a folder's place. Some wording is process-wide, so a test
 * that changes it puts the default back before it compares anything.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "QuarnSupport/Folders.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SystemErrorText.h"
#include "common/TempDir.h"

using namespace quarn;
using Code = NetworkError::Code;

namespace {

// The default wording in full. The part after the dash is what setLocalModelRetry replaces, so it
// must stay equal to the text restored by the test that changes it.
const std::string kHint = "로컬 모델(Ollama)이 응답하지 않아요 — 단계 버튼(다시: …)을 누르면 다시 띄웁니다";

struct DescribeCase {
    const char* name;
    Code code;
    std::optional<std::string> url;
    bool hint;
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes, so it has to stay in the type's namespace.
void PrintTo(const DescribeCase& c, std::ostream* os) {
    *os << c.name;
}

class DescribeNetwork : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeNetwork, HintOnlyForLoopbackAddressThatIsDown) {
    auto& c = GetParam();
    NetworkError error(c.code, c.url);
    EXPECT_EQ(QuarnError::describe(error), c.hint ? kHint : NetworkError::describe(c.code));
}

// The last argument names each test after its case; such names must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, DescribeNetwork,
    testing::Values(
        DescribeCase{"refused127", Code::cannotConnectToHost, "http://127.0.0.1:11534/api/chat", true},
        DescribeCase{"lost127", Code::networkConnectionLost, "http://127.0.0.1:11534/api/chat", true},
        DescribeCase{"otherPortAndScheme", Code::cannotConnectToHost, "https://127.0.0.1/", true},
        DescribeCase{"localhost", Code::cannotConnectToHost, "http://localhost:11534/api/chat", false},
        DescribeCase{"timeout127", Code::timedOut, "http://127.0.0.1:11534/api/chat", false},
        DescribeCase{"noURL", Code::cannotConnectToHost, std::nullopt, false},
        DescribeCase{"noHost", Code::cannotConnectToHost, "file:///tmp/x", false},
        DescribeCase{"ipv6Loopback", Code::cannotConnectToHost, "http://[::1]:11534/", false},
        DescribeCase{"lookalikeHost", Code::cannotConnectToHost, "http://127.0.0.10:11534/", false},
        DescribeCase{"userInfo", Code::networkConnectionLost, "http://me@127.0.0.1:11534/", true}),
    [](const auto& info) { return info.param.name; });

// The flag takes part in equality but leaves the text alone, and it is false unless given.
TEST(QuarnError, DescribeGivesMessageWhateverTheRefusalFlag) {
    EXPECT_EQ(QuarnError::describe(QuarnError("모델이 답하지 않았다")), "모델이 답하지 않았다");
    EXPECT_EQ(QuarnError::describe(QuarnError("거절했다", true)), "거절했다");
    EXPECT_NE(QuarnError("a", true), QuarnError("a", false));
    EXPECT_EQ(QuarnError("a"), QuarnError("a", false));
}

// Carries two different texts, so the result shows which of its bases was asked.
struct DownloadLike : std::exception, LocalizedError {
    const char* what() const noexcept override { return "generic"; }
    std::optional<std::string> errorDescription() const override { return "서버가 오류로 답했다(HTTP 404)"; }
};

struct EmptyDescription : std::exception, LocalizedError {
    const char* what() const noexcept override { return "generic"; }
    std::optional<std::string> errorDescription() const override { return ""; }
};

// A description that is present wins over what(), even when it is empty; runtime_error has none
// and falls back to what().
TEST(QuarnError, DescribeUsesLocalizedDescriptionThenGenericText) {
    EXPECT_EQ(QuarnError::describe(DownloadLike()), "서버가 오류로 답했다(HTTP 404)");
    EXPECT_EQ(QuarnError::describe(EmptyDescription()), "");
    EXPECT_EQ(QuarnError::describe(std::runtime_error("boom")), "boom");
}

TEST(QuarnError, DescribeSaysFileLayerErrorsInTheSameWords) {
    auto denied = std::make_error_code(std::errc::permission_denied);
    const std::string why = systemErrorText(EACCES);
    // The paths an error carries shape the text: one gives "path: reason", two give "from → to:
    // reason", none leaves the reason alone. The operation's name, such as "rename", is dropped.
    EXPECT_EQ(QuarnError::describe(
                  std::filesystem::filesystem_error("cannot create directories", "/data/x", denied)),
              "/data/x: " + why);
    EXPECT_EQ(QuarnError::describe(std::filesystem::filesystem_error("rename", "/a", "/b", denied)),
              "/a → /b: " + why);
    EXPECT_EQ(QuarnError::describe(std::filesystem::filesystem_error("directory iterator", denied)), why);
    EXPECT_EQ(QuarnError::describe(std::system_error(denied)), why);
    // A problem errno has no word for, in the words of the rest.
    const auto notAFolder = make_error_code(FileProblem::notAFolder);
    EXPECT_EQ(QuarnError::describe(std::filesystem::filesystem_error("mkdir", "/data/afile", notAFolder)),
              "/data/afile: 폴더가 아니다");
    EXPECT_EQ(QuarnError::describe(std::system_error(notAFolder)), "폴더가 아니다");
    EXPECT_EQ(
        QuarnError::describe(std::filesystem::filesystem_error("x", "/a", denied)).find("filesystem error"),
        std::string::npos);
}

// A text that must be all Korean gets words only for the values that have them.
TEST(QuarnError, KoreanWordsAreOnlyThoseThereAre) {
    EXPECT_EQ(koreanSystemErrorText(EACCES), systemErrorText(EACCES));
    // A value without Korean words gives nothing here, while systemErrorText falls back to the C
    // library's text, so a caller that needs pure Korean has to handle the empty result.
    EXPECT_EQ(koreanSystemErrorText(ENXIO), std::nullopt);
    EXPECT_EQ(systemErrorText(ENXIO), std::strerror(ENXIO));
}

TEST(QuarnError, DescribeExceptionPointer) {
    EXPECT_EQ(QuarnError::describe(std::make_exception_ptr(QuarnError("가"))), "가");
    EXPECT_EQ(QuarnError::describe(std::make_exception_ptr(
                  NetworkError(Code::cannotConnectToHost, "http://127.0.0.1:11534/"))),
              kHint);
    // An int is no std::exception and has no text to ask for, yet the user must still get some
    // words. A null pointer holds no error and gives an empty text; rethrowing it to find out
    // would be undefined.
    EXPECT_FALSE(QuarnError::describe(std::make_exception_ptr(42)).empty());
    EXPECT_EQ(QuarnError::describe(std::exception_ptr()), "");
}

// A program without the window's step button names its own way to bring the local model back.
TEST(QuarnError, AProgramNamesItsOwnWayToTryAgain) {
    const NetworkError down(Code::cannotConnectToHost, "http://127.0.0.1:11534/api/chat");
    QuarnError::setLocalModelRetry("명령을 다시 실행하면 다시 띄웁니다");
    // Taken while the other wording is in force and compared only after the default is back, since
    // the tests that run later in this process expect the default.
    const std::string said = QuarnError::describe(down);
    QuarnError::setLocalModelRetry("단계 버튼(다시: …)을 누르면 다시 띄웁니다");
    EXPECT_EQ(said, "로컬 모델(Ollama)이 응답하지 않아요 — 명령을 다시 실행하면 다시 띄웁니다");
    EXPECT_EQ(QuarnError::describe(down), kHint);
}

// Without a server installed, what a request says names the preparation, the program's own way.
TEST(QuarnError, AMissingServerNamesHowToPrepareIt) {
    EXPECT_EQ(QuarnError::localServerMissing(),
              "로컬 모델 서버가 아직 설치되지 않았어요 — 먼저 준비하세요: [준비]를 누르면 설치합니다");
    // Replaces only the part after the colon; the sentence before it stays.
    QuarnError::setLocalServerPreparation("dravikctl prepare run --scenario cafe-writing");
    const std::string said = QuarnError::localServerMissing();
    QuarnError::setLocalServerPreparation("[준비]를 누르면 설치합니다");
    EXPECT_EQ(said, "로컬 모델 서버가 아직 설치되지 않았어요 — 먼저 준비하세요: dravikctl prepare run "
                    "--scenario cafe-writing");
}

TEST(UrlHost, Parses) {
    EXPECT_EQ(urlHost("http://127.0.0.1:11534/api"), "127.0.0.1");
    EXPECT_EQ(urlHost("https://example.com"), "example.com");
    EXPECT_EQ(urlHost("http://[::1]:80/"), "::1");
    EXPECT_EQ(urlHost("http://u:p@host:1?q"), "host");
    EXPECT_EQ(urlHost("no scheme"), std::nullopt);
    EXPECT_EQ(urlHost("file:///x"), std::nullopt);
}

// A name in a folder's place, or on its way, that is a file says so; the name itself is named.
TEST(Folders, AFileWhereAFolderGoesIsNoFolder) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "afile", "");
    // The file stands as the target itself, as its parent and further up a path whose rest does
    // not exist. Each time the error must name "afile", not the folder asked for.
    for (const auto& folder : {dir / "afile", dir / "afile/Dravik", dir / "afile/.local/share/Dravik"}) {
        // Stays in place if nothing is thrown, so the comparison below fails with a readable text.
        std::string message = "(nothing thrown)";
        try {
            createFolders(folder);
        } catch (const std::filesystem::filesystem_error& error) {
            EXPECT_EQ(error.code(), make_error_code(FileProblem::notAFolder)) << folder;
            message = QuarnError::describe(error);
        }
        EXPECT_EQ(message, (dir / "afile").string() + ": 폴더가 아니다") << folder;
        std::error_code code;
        // The form with an error code reports the same problem through its result and the code
        // instead of throwing.
        EXPECT_FALSE(createFolders(folder, 0700, code));
        EXPECT_EQ(code, make_error_code(FileProblem::notAFolder));
    }
}

} // namespace
