#include <gtest/gtest.h>

#include <sys/stat.h>

#include "QuarnSupport/CodeSignature.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

using quarntest::runQuarnctl;
using quarntest::TempDir;

namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 0777;
}

TEST(QuarnctlKeygen, WritesThePrivateKeyForItsOwnerOnly) {
    TempDir dir;
    auto result = runQuarnctl({"keygen", (dir / "k.pem").string(), (dir / "k.pub").string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(modeOf(dir / "k.pem"), 0600u);
    EXPECT_EQ(modeOf(dir / "k.pub"), 0644u);
    EXPECT_EQ(quarntest::readFile(dir / "k.pem").rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(quarntest::readFile(dir / "k.pub").rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
}

TEST(QuarnctlKeygen, RefusalsLeaveTheOldKeyByteIdentical) {
    TempDir dir;
    ASSERT_EQ(runQuarnctl({"keygen", (dir / "old.pem").string(), (dir / "old.pub").string()}).exitCode, 0);
    const std::string oldPrivate = quarntest::readFile(dir / "old.pem");
    const std::string oldPublic = quarntest::readFile(dir / "old.pub");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"keygen", (dir / "old.pem").string(), (dir / "new.pub").string()},
         1,
         (dir / "old.pem").string() + " already exists; keygen never replaces a key"},
        {{"keygen", (dir / "new.pem").string(), (dir / "old.pub").string()},
         1,
         (dir / "old.pub").string() + " already exists"},
        {{"keygen", (dir / "old.pem").string(), (dir / "old.pem").string()},
         2,
         "must be two different files"},
        {{"keygen", (dir / "same.pem").string(), (dir / "." / "same.pem").string()},
         2,
         "must be two different files"},
        {{"keygen", (dir / "dangling").string(), (dir / "new.pub").string()}, 1, "already exists"},
        {{"keygen", "", (dir / "new.pub").string()}, 2, "two file names"},
    };
    for (const auto& c : cases) {
        auto result = runQuarnctl(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[1] << " " << c.args[2];
        EXPECT_NE(result.standardError.find(c.message), std::string::npos) << result.standardError;
    }
    EXPECT_EQ(quarntest::readFile(dir / "old.pem"), oldPrivate);
    EXPECT_EQ(quarntest::readFile(dir / "old.pub"), oldPublic);
    EXPECT_EQ(modeOf(dir / "old.pem"), 0600u);
    for (const char* absent : {"new.pem", "new.pub", "same.pem", "nowhere"})
        EXPECT_FALSE(fs::exists(dir / absent)) << absent;
}

TEST(QuarnctlKeygen, HelpWritesNothing) {
    TempDir dir;
    auto result = quarntest::runProgram("/bin/sh", {"-c", "cd \"$1\" && \"$2\" keygen --help x", "sh",
                                                    dir.path().string(), quarntest::quarnctlPath().string()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput.rfind("usage: quarnctl keygen PRIVATE.pem PUBLIC.pem", 0), 0u);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CodeSignature, ASpecialFileInPlaceOfTheSignatureGivesNoTeam) {
    TempDir dir;
    quarntest::writeFile(dir / "program", "#!/bin/sh\n");
    ASSERT_EQ(::mkfifo((dir / "program.sig").c_str(), 0600), 0);
    EXPECT_EQ(quarn::CodeSignature::teamIdentifier(dir / "program"), std::nullopt);
    fs::remove(dir / "program.sig");
    fs::create_symlink("/dev/zero", dir / "program.sig");
    EXPECT_EQ(quarn::CodeSignature::teamIdentifier(dir / "program"), std::nullopt);
}

} // namespace
