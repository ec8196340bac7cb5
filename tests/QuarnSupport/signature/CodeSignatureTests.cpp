#include <gtest/gtest.h>

#include <fstream>

#include "QuarnSupport/CodeSignature.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

using namespace quarn;
using quarntest::readFile;
using quarntest::writeFile;
namespace fs = std::filesystem;

namespace {

class CodeSignatureTest : public testing::Test {
  protected:
    void SetUp() override {
        writeFile(program, "\x7f"
                           "ELF pretend program bytes");
        fs::permissions(program, fs::perms::owner_all);
    }

    std::optional<std::string> team() const {
        return CodeSignature::teamIdentifier(program, {{"ABCDE12345", {keys.publicKey}}});
    }

    quarntest::TempDir dir;
    fs::path program = dir / "bin/ollama";
    CodeSignature::KeyPair keys = CodeSignature::generateKeyPair();
};

// Runs quarnctl with `args` and gives its exit status.
int quarnctlStatus(const std::vector<std::string>& args) {
    return quarntest::runQuarnctl(args).exitCode;
}

} // namespace

TEST_F(CodeSignatureTest, UnsignedProgramHasNoTeam) {
    EXPECT_EQ(team(), std::nullopt);
}

TEST_F(CodeSignatureTest, SignedProgramGivesItsTeam) {
    CodeSignature::sign(program, "ABCDE12345", keys.privateKey);
    EXPECT_TRUE(fs::exists(dir / "bin/ollama.sig"));
    EXPECT_EQ(team(), "ABCDE12345");
}

TEST_F(CodeSignatureTest, OneChangedByteBreaksTheSignature) {
    CodeSignature::sign(program, "ABCDE12345", keys.privateKey);
    auto bytes = readFile(program);
    bytes[3] ^= 0x01;
    writeFile(program, bytes);
    EXPECT_EQ(team(), std::nullopt);
}

TEST_F(CodeSignatureTest, EditedTeamInTheSignatureFileBreaksIt) {
    CodeSignature::sign(program, "ABCDE12345", keys.privateKey);
    auto text = readFile(CodeSignature::signatureURL(program));
    text.replace(text.find("ABCDE12345"), 10, "ZZZZZ99999");
    writeFile(CodeSignature::signatureURL(program), text);
    EXPECT_EQ(team(), std::nullopt);
}

TEST_F(CodeSignatureTest, SignatureWithoutATeamGivesNothing) {
    CodeSignature::sign(program, "ABCDE12345", keys.privateKey);
    auto text = readFile(CodeSignature::signatureURL(program));
    for (auto replacement : {"", "ABCDE 12345"}) {
        auto edited = text;
        edited.replace(edited.find("ABCDE12345"), 10, replacement);
        writeFile(CodeSignature::signatureURL(program), edited);
        EXPECT_EQ(team(), std::nullopt) << replacement;
    }
    writeFile(CodeSignature::signatureURL(program), R"({"signature":"AAAA"})");
    EXPECT_EQ(team(), std::nullopt);
    EXPECT_THROW(CodeSignature::sign(program, "", keys.privateKey), std::invalid_argument);
}

TEST_F(CodeSignatureTest, MissingFileOrSignatureGivesNothing) {
    CodeSignature::sign(program, "ABCDE12345", keys.privateKey);
    EXPECT_EQ(CodeSignature::teamIdentifier(dir / "bin/absent", {{"ABCDE12345", {keys.publicKey}}}),
              std::nullopt);
    fs::remove(CodeSignature::signatureURL(program));
    EXPECT_EQ(team(), std::nullopt);
}

TEST_F(CodeSignatureTest, GarbledSignatureFilesGiveNothing) {
    for (auto text : {"", "not json", "[]", R"({"teamIdentifier":"ABCDE12345","signature":"%%%%"})",
                      R"({"teamIdentifier":"ABCDE12345","signature":"AAAA"})",
                      R"({"teamIdentifier":7,"signature":"AAAA"})"}) {
        writeFile(CodeSignature::signatureURL(program), text);
        EXPECT_EQ(team(), std::nullopt) << text;
    }
}

TEST_F(CodeSignatureTest, OnlyTheRightKeyAccepts) {
    CodeSignature::sign(program, "ABCDE12345", keys.privateKey);
    auto other = CodeSignature::generateKeyPair();
    using Trust = CodeSignature::Trust;
    EXPECT_EQ(CodeSignature::teamIdentifier(program, Trust{{"ABCDE12345", {other.publicKey}}}), std::nullopt);
    EXPECT_EQ(
        CodeSignature::teamIdentifier(program, Trust{{"ABCDE12345", {other.publicKey, keys.publicKey}}}),
        "ABCDE12345");
    EXPECT_EQ(CodeSignature::teamIdentifier(program, Trust{{"ABCDE12345", {"not a key", keys.publicKey}}}),
              "ABCDE12345");
    EXPECT_EQ(CodeSignature::teamIdentifier(program, Trust{{"ABCDE12345", {}}}), std::nullopt);
    EXPECT_EQ(CodeSignature::teamIdentifier(program, Trust{}), std::nullopt);
    // No publisher key is built in yet.
    EXPECT_EQ(CodeSignature::teamIdentifier(program), std::nullopt);
    EXPECT_THROW(CodeSignature::sign(program, "ABCDE12345", keys.publicKey), std::invalid_argument);
}

// A trusted key vouches for its own team only: signing a claim of another team gives nothing.
TEST_F(CodeSignatureTest, AKeyOfOneTeamCannotSignForAnother) {
    auto teamB = CodeSignature::generateKeyPair();
    CodeSignature::Trust trust{{"TEAMA00001", {keys.publicKey}}, {"TEAMB00002", {teamB.publicKey}}};

    CodeSignature::sign(program, "TEAMB00002", keys.privateKey);
    EXPECT_EQ(CodeSignature::teamIdentifier(program, trust), std::nullopt);

    CodeSignature::sign(program, "TEAMA00001", keys.privateKey);
    EXPECT_EQ(CodeSignature::teamIdentifier(program, trust), "TEAMA00001");
    CodeSignature::sign(program, "TEAMB00002", teamB.privateKey);
    EXPECT_EQ(CodeSignature::teamIdentifier(program, trust), "TEAMB00002");
    CodeSignature::sign(program, "TEAMC00003", keys.privateKey);
    EXPECT_EQ(CodeSignature::teamIdentifier(program, trust), std::nullopt) << "a team nobody trusts";
}

TEST_F(CodeSignatureTest, QuarnctlMakesKeysAndSigns) {
    auto privateKey = dir / "keys/signing.pem";
    auto publicKey = dir / "keys/signing.pub.pem";
    fs::create_directories(privateKey.parent_path());
    ASSERT_EQ(quarnctlStatus({"keygen", privateKey.string(), publicKey.string()}), 0);
    EXPECT_EQ(fs::status(privateKey).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(quarnctlStatus({"sign", program.string(), "--key", privateKey.string(), "--team", "TEAM42"}), 0);
    EXPECT_EQ(CodeSignature::teamIdentifier(program, {{"TEAM42", {readFile(publicKey)}}}), "TEAM42");
    EXPECT_NE(quarnctlStatus({"sign", program.string(), "--key", privateKey.string(), "--team", "bad team"}), 0);
}
