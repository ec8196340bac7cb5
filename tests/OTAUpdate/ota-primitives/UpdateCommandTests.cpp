/*
 * Runs the built dravikctl program as a child process and checks its exit code and both output
 * streams. One helper puts "update" before the arguments, so each test passes the subcommand and
 * what follows. Downloads go to an HTTP server inside the test, whose routes are set before it
 * starts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/RunProgram.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace {

quarntest::ProgramResult dravikctlUpdate(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"update"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return quarntest::runProgram(
        std::filesystem::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl", all);
}

TEST(DravikctlUpdateScript, QuotesThePathForTheShell) {
    // A single quote cannot be escaped inside single quotes, so it's becomes 'it'\''s': close the
    // quote, write an escaped one, open again.
    auto result = dravikctlUpdate({"script", "4242", "out/it's/Dravik.app"});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "while /bin/kill -0 4242 2>/dev/null; do /bin/sleep 0.2; done; exec "
                                     "'out/it'\\''s/Dravik.app/Contents/Linux/Dravik'\n");
    // A refused PID exits with 2, while a failed download below exits with 1.
    for (const char* pid : {"0", "-1", "42x", ""}) {
        auto refused = dravikctlUpdate({"script", pid, "Dravik.app"});
        EXPECT_EQ(refused.exitCode, 2) << pid;
        EXPECT_NE(refused.standardError.find("PID"), std::string::npos) << refused.standardError;
    }
}

TEST(DravikctlUpdateDownload, SavesTheArchiveOrSaysWhyNot) {
    quarntest::TestHttpServer server;
    server.server().Get("/archive.zip", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("PK-archive", "application/zip");
    });
    server.server().Get("/gone.zip", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("no", "text/plain");
    });
    server.start();
    quarntest::TempDir folder;
    auto destination = (folder / "update.zip").string();

    auto saved =
        dravikctlUpdate({"download", server.url("/archive.zip"), destination, "--user-agent", "Dravik/1"});
    EXPECT_EQ(saved.exitCode, 0) << saved.standardError;
    // "PK-archive" is 10 bytes long, so the last progress line reads 10 of 10. Earlier progress
    // lines may come before it, hence ends_with.
    EXPECT_TRUE(saved.standardOutput.ends_with("progress\t10\t10\nsaved\t" + destination + "\n"))
        << saved.standardOutput;
    EXPECT_EQ(quarntest::readFile(destination), "PK-archive");
    EXPECT_EQ(server.requests().back().header("User-Agent"), "Dravik/1");

    // Reuses the destination of the saved archive: a 404 must leave that file as it was, not
    // replace it with the body "no".
    auto refused = dravikctlUpdate({"download", server.url("/gone.zip"), destination});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.standardError,
              "dravikctl: " + server.url("/gone.zip") + ": 내려받지 못했어요: HTTP 404\n");
    EXPECT_EQ(quarntest::readFile(destination), "PK-archive");

    // The route works here, so the failure comes from the folder that does not exist, and the
    // message must name it.
    auto missingFolder =
        dravikctlUpdate({"download", server.url("/archive.zip"), (folder / "no/update.zip").string()});
    EXPECT_EQ(missingFolder.exitCode, 1);
    EXPECT_NE(missingFolder.standardError.find((folder / "no").string()), std::string::npos)
        << missingFolder.standardError;
}

} // namespace
