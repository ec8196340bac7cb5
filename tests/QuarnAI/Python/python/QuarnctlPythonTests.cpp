#include <gtest/gtest.h>

#include "FakeHub.h"
#include "PythonTestSupport.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(QuarnctlPython, BuildsAnEnvironmentAndShowsEachState) {
    quarntest::TempDir dir;
    fakehub::FakeHub hub;
    auto packed = pythontest::packFakeUv(dir.path() / "pack");
    hub.addAsset("/uv.tar.gz", packed.bytes);
    auto core = dir.path() / "core";
    // Address, digest and size all describe the one packed archive; a digest from another packing
    // would not match the bytes served.
    std::map<std::string, std::string> environment{
        {"QUARNCORE_HOME", core.string()},
        {"QUARN_UV_ARCHIVE_URL", hub.baseURL() + "/uv.tar.gz"},
        {"QUARN_UV_ARCHIVE_SHA256", packed.sha256},
        {"QUARN_UV_ARCHIVE_BYTES", std::to_string(packed.bytes.size())}};

    auto built =
        quarntest::runProgram(quarntest::quarnctlPath(), {"python", "ensure", "osxphotos"}, environment);
    ASSERT_EQ(built.exitCode, 0) << built.standardError;
    // The whole output is compared, so progress lines must keep their order and wording. The empty
    // last path component gives the printed folder its trailing slash.
    EXPECT_EQ(built.standardOutput,
              "1% uv 받는 중\n5% Python 3.13 준비\n10% osxphotos 설치 (수 분)\n100% osxphotos 준비됨\n"
              "osxphotos ready in " +
                  (core / "python" / "venvs" / "osxphotos" / "").string() + "\n");

    // This is a second process sharing only the core folder with the first, so the ready state has
    // to be found on disk. mflux was not built here and must show as absent.
    auto status = quarntest::runProgram(quarntest::quarnctlPath(), {"python", "status"}, environment);
    ASSERT_EQ(status.exitCode, 0);
    EXPECT_NE(status.standardOutput.find("osxphotos\tready\t"), std::string::npos) << status.standardOutput;
    EXPECT_NE(status.standardOutput.find("mflux\tabsent\t"), std::string::npos);
    EXPECT_NE(status.standardOutput.find("uv\tinstalled\t"), std::string::npos);
}

TEST(QuarnctlPython, RefusesUnknownEnvironmentsAndBadSettings) {
    quarntest::TempDir dir;
    auto unknown = quarntest::runProgram(quarntest::quarnctlPath(), {"python", "ensure", "numpy"},
                                         {{"QUARNCORE_HOME", dir.path().string()}});
    // An unknown environment name exits with 2, while the bad settings below exit with 1.
    EXPECT_EQ(unknown.exitCode, 2);
    auto badDigest =
        quarntest::runProgram(quarntest::quarnctlPath(), {"python", "ensure", "mflux"},
                              {{"QUARNCORE_HOME", dir.path().string()}, {"QUARN_UV_ARCHIVE_SHA256", "xyz"}});
    EXPECT_EQ(badDigest.exitCode, 1);
    EXPECT_NE(badDigest.standardError.find("QUARN_UV_ARCHIVE_SHA256"), std::string::npos)
        << badDigest.standardError;
    // No pin variable is set, so the built-in pin applies. This expectation holds only while that
    // pin has no digest.
    auto unpinned = quarntest::runProgram(quarntest::quarnctlPath(), {"python", "ensure", "osxphotos"},
                                          {{"QUARNCORE_HOME", dir.path().string()}});
    EXPECT_EQ(unpinned.exitCode, 1);
    EXPECT_NE(unpinned.standardError.find("uv 릴리스의 SHA-256이 아직 정해지지 않아"), std::string::npos)
        << unpinned.standardError;
}

} // namespace
