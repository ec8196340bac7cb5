/*
 * Runs the built dravikctl program as a child process and judges it by its exit code, its output
 * and the files it leaves. The fixture writes two key pairs and a configuration into one temporary
 * folder, and signCopy makes a signed bundle in another. The tests then verify that bundle, alter
 * it, or zip it and serve it from a local HTTP server for an install. gtest builds a new fixture
 * for each test, so no keys or bundles carry over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PipelineSupport.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace fs = std::filesystem;
using namespace pipelinetest;

namespace {

// QUARN_BINARY_DIR is fixed when the tests are compiled, so the tool must already be built in that
// tree when they run.
quarntest::ProgramResult dravikctl(const std::vector<std::string>& arguments) {
    return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl", arguments);
}

// Binary mode keeps the bytes as they are, which the zip archive needs. A file that cannot be
// opened gives an empty string, not an error.
std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Key files as `quarnctl keygen` writes them, and a configuration naming the public halves.
class ReleaseCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        writeText(keys / "maker.pem", makerKeys().privateKey);
        writeText(keys / "maker.pub", makerKeys().publicKey);
        writeText(keys / "notary.pem", notaryKeys().privateKey);
        writeText(keys / "notary.pub", notaryKeys().publicKey);
        // The public keys are named without a folder; they lie beside update.json.
        writeText(keys / "update.json", nlohmann::json{{"teamID", kTeam},
                                                       {"bundleID", kBundleID},
                                                       {"makerPublicKeyFile", "maker.pub"},
                                                       {"notaryPublicKeyFile", "notary.pub"}}
                                            .dump());
    }

    // Signs the copy in place with both private keys. Team and id are the values SetUp put in
    // update.json, so a later verify can match them. The caller must check the exit code.
    quarntest::ProgramResult signCopy(const fs::path& app) {
        copyFixture(app);
        return dravikctl({"update", "sign", app.string(), "--key", (keys / "maker.pem").string(), "--notary",
                          (keys / "notary.pem").string(), "--team", kTeam, "--id", kBundleID});
    }

    quarntest::TempDir keys;
    quarntest::TempDir out;
};

TEST_F(ReleaseCommandTest, VerifyPassesASignedCopyAndNamesAChangedFile) {
    auto app = out / "b/Dravik.app";
    auto signedRun = signCopy(app);
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.standardError;
    EXPECT_TRUE(fs::exists(app / "Contents/_CodeSignature/CodeResources.json.ticket"));

    const std::string config = (keys / "update.json").string();
    auto verified = dravikctl({"update", "verify", "--config", config, "--build", "125", app.string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.standardOutput << verified.standardError;
    EXPECT_EQ(verified.standardOutput, app.string() + ": verified\n");

    // One appended byte is enough to break the signature. This verify leaves out --build, so the
    // content is the only thing that can differ.
    writeText(app / "Contents/Resources/a.txt", fileText(app / "Contents/Resources/a.txt") + "x");
    auto changed = dravikctl({"update", "verify", "--config", config, app.string()});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_EQ(changed.standardOutput,
              app.string() + ": 받은 앱의 서명 검증에 실패했어요: Contents/Resources/a.txt: 내용이 "
                             "서명과 달라요\n");
}

// Exit code 2 stands for a bad configuration or bad arguments, apart from the 1 that a failed
// verification gives above.
TEST_F(ReleaseCommandTest, ConfigurationErrorsNameTheField) {
    writeText(keys / "bad.json", R"({"teamID": "QUARN0TEAM", "makerKey": "x"})");
    auto unknown = dravikctl({"update", "verify", "--config", (keys / "bad.json").string(), "Dravik.app"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.standardError.find("makerKey"), std::string::npos) << unknown.standardError;

    // --notary, --team and --id are all absent here; the test only asks that --team be named.
    auto usage = dravikctl({"update", "sign", "Dravik.app", "--key", "m.pem"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.standardError.find("--team"), std::string::npos) << usage.standardError;
}

TEST_F(ReleaseCommandTest, InstallStagesAndSwapsTheFeedsBuild) {
    auto release = out / "release/Dravik.app";
    ASSERT_EQ(signCopy(release).exitCode, 0);
    zipFolder(release, out / "update.zip");
    std::string archive = fileText(out / "update.zip");

    // This copy stays unsigned and is set back to build 120, so the 125 in the feed is an update
    // and the final check can tell the two apart.
    auto installed = copyFixture(out / "apps/Dravik.app");
    auto info = nlohmann::json::parse(fileText(installed / "Contents/Info.json"));
    info["CFBundleVersion"] = "120";
    writeText(installed / "Contents/Info.json", info.dump());

    quarntest::TestHttpServer server;
    // Worded on each request: the port is known only once the server runs.
    server.server().Get("/dravik/mac.json", [&](const httplib::Request&, httplib::Response& response) {
        // The declared size is the true length of the archive served below.
        auto feed = nlohmann::json{{"version", "1.5"},
                                   {"build", "125"},
                                   {"bytes", archive.size()},
                                   {"url", server.url("/dravik/update.zip")}};
        response.set_content(feed.dump(), "application/json");
    });
    server.server().Get("/dravik/update.zip", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(archive, "application/zip");
    });
    server.start();

    auto result = dravikctl({"update", "install", "--config", (keys / "update.json").string(), "--feed",
                             server.url("/dravik/mac.json"), "--app", installed.string()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // Only the end of the output is compared, so lines printed before the result do not matter.
    EXPECT_TRUE(result.standardOutput.ends_with("installed\t125\t" + installed.string() + "\n"))
        << result.standardOutput;
    EXPECT_EQ(nlohmann::json::parse(fileText(installed / "Contents/Info.json"))["CFBundleVersion"], "125");
    // Neither a staging folder nor a previous copy may stay beside the application.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out / "apps"))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Dravik.app"});
}

} // namespace
