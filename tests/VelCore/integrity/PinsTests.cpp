/*
 * Follows the pinned downloads from pins.json through the build's definitions to the installers,
 * and checks the script that records their digests. The real CMake script, recording script and
 * command-line tool run as child processes, and a local HTTP server stands for the download site
 * so that requests can be counted. The fixture packs a tiny archive, serves it and writes a pins
 * file pointing at it; its tests then run the script and compare the file before and after. A
 * refusal has to name the field, variable or entry concerned, and a failed recording has to leave
 * the pins file byte for byte as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/Pins.h"
#include "QuarnSupport/Downloader.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;

// QUARN_SOURCE_DIR comes from the build, so the path does not depend on the directory the test is
// started in.
fs::path sourceFile(const std::string& name) {
    return fs::path(QUARN_SOURCE_DIR) / name;
}

// The definitions the build makes of a pins file, or the configure error.
quarntest::ProgramResult pinDefinitions(const fs::path& pins) {
    // CMake takes -D definitions for a script only when they stand before -P. The callers look for
    // both the definitions and the errors in standard error.
    return quarntest::runProgram("/usr/bin/cmake", {"-DPINS_FILE=" + pins.string(), "-P",
                                                    sourceFile("cmake/QuarnPins.cmake").string()});
}

nlohmann::json readJSON(const fs::path& file) {
    return nlohmann::json::parse(quarntest::readFile(file));
}

// The repository's pins record no digest yet (no release server is reachable from the build machines):
// the build holds none, and both installers refuse, naming the script and the variables.
TEST(Pins, WithoutADigestTheInstallsRefuseNamingTheScript) {
    auto pins = readJSON(sourceFile("pins.json"));
    // The URLs compiled into the library must equal those in the file, which catches a build made
    // from older pins.
    EXPECT_EQ(std::string(quarn::Pins::ollama().url), pins["ollama"]["url"].get<std::string>());
    EXPECT_EQ(std::string(quarn::Pins::uv().url), pins["uv"]["url"].get<std::string>());
    // Presence in the file and a non-empty compiled digest must go together, so this holds both
    // before and after digests are recorded.
    EXPECT_EQ(pins["ollama"].contains("sha256"), !quarn::Pins::ollama().sha256.empty());
    EXPECT_EQ(pins["uv"].contains("sha256"), !quarn::Pins::uv().sha256.empty());
    // Once both digests are recorded the installers have something to check against, so the
    // refusals below no longer apply.
    if (pins["ollama"].contains("sha256") && pins["uv"].contains("sha256"))
        GTEST_SKIP() << "pins.json records the digests";

    quarntest::TempDir core;
    quarntest::TestHttpServer server;
    server.server().Get("/archive", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("not reached", "application/gzip");
    });
    server.start();
    // The archive URL is overridden while its digests are passed empty, so the installer knows
    // where to download from but has nothing to verify the result with.
    auto ollama = quarntest::runProgram(quarntest::quarnctlPath(), {"ollama-runtime", "install"},
                                        {{"QUARNCORE_HOME", core.path().string()},
                                         {"QUARN_OLLAMA_ARCHIVE_URL", server.url("/archive")},
                                         {"QUARN_OLLAMA_ARCHIVE_SHA256", ""},
                                         {"QUARN_OLLAMA_EXECUTABLE_SHA256", ""},
                                         {"QUARN_OLLAMA_TEAM_IDENTIFIER", ""}});
    auto uv = quarntest::runProgram(quarntest::quarnctlPath(), {"python", "ensure", "osxphotos"},
                                    {{"QUARNCORE_HOME", core.path().string()},
                                     {"QUARN_UV_ARCHIVE_URL", server.url("/archive")},
                                     {"QUARN_UV_ARCHIVE_SHA256", ""}});
    for (const auto* result : {&ollama, &uv}) {
        EXPECT_EQ(result->exitCode, 1);
        EXPECT_NE(result->standardError.find("scripts/record-pins로 pins.json에 기록하거나"),
                  std::string::npos)
            << result->standardError;
    }
    EXPECT_NE(ollama.standardError.find("QUARN_OLLAMA_ARCHIVE_URL, QUARN_OLLAMA_ARCHIVE_SHA256, "
                                        "QUARN_OLLAMA_ARCHIVE_BYTES, QUARN_OLLAMA_EXECUTABLE_SHA256"),
              std::string::npos);
    EXPECT_NE(uv.standardError.find("QUARN_UV_ARCHIVE_URL, QUARN_UV_ARCHIVE_SHA256, QUARN_UV_ARCHIVE_BYTES"),
              std::string::npos);
    // Both URLs pointed at this server, so a count of zero shows that the refusal came before any
    // download and not after one.
    EXPECT_EQ(server.requestCount(), 0u);

    // What the build reads of such a file: empty digests, never a stand-in value.
    auto read = pinDefinitions(sourceFile("pins.json"));
    ASSERT_EQ(read.exitCode, 0) << read.standardError;
    EXPECT_NE(read.standardError.find("QUARN_PIN_UV_SHA256=\"\""), std::string::npos) << read.standardError;
}

// Each test starts with a served ollama archive, a served uv file and a pins file without digests.
// The uv file is plain text, which is enough because its pin names no executable to be looked up
// inside it.
class RecordPins : public ::testing::Test {
  protected:
    void SetUp() override {
        quarntest::writeFile(dir / "release/bin/ollama", "#!/bin/sh\necho stand-in\n");
        quarntest::writeFile(dir / "release/lib/ollama/libx.so", "library");
        // With -C the entries are stored as bin/ollama and lib/..., without the release folder,
        // which matches the "bin/ollama" that the pin names.
        auto packed = quarntest::runProgram("/usr/bin/tar", {"-C", (dir / "release").string(), "-czf",
                                                             (dir / "ollama.tgz").string(), "bin", "lib"});
        ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
        quarntest::writeFile(dir / "uv.tar.gz", "uv archive bytes");
        for (const std::string name : {"ollama.tgz", "uv.tar.gz"}) {
            // The handler reads the file again at each request, so a test can change what is
            // published by rewriting it. The name is captured by value because the loop variable
            // is gone by the time a request arrives.
            server.server().Get("/" + name,
                                [this, name](const httplib::Request&, httplib::Response& response) {
                                    response.set_content(quarntest::readFile(dir / name), "application/gzip");
                                });
        }
        server.start();
        // The size given for ollama is far larger than the small archive packed above, so the
        // recorded size has to replace it. The uv pin has no size at all, which covers adding one.
        pins = {{"ollama",
                 {{"url", server.url("/ollama.tgz")}, {"bytes", 174459907}, {"executable", "bin/ollama"}}},
                {"uv", {{"url", server.url("/uv.tar.gz")}}}};
        quarntest::writeFile(dir / "pins.json", pins.dump(2));
    }

    // Runs the script on the temporary pins file. Without entries it handles both pins; with names
    // it is limited to those, as in record({"uv"}).
    quarntest::ProgramResult record(const std::vector<std::string>& entries = {}) {
        std::vector<std::string> arguments{"--pins", (dir / "pins.json").string()};
        arguments.insert(arguments.end(), entries.begin(), entries.end());
        return quarntest::runProgram(sourceFile("scripts/record-pins"), arguments);
    }

    quarntest::TempDir dir;
    // Declared after dir and so destroyed before it, because the handlers read files from dir.
    quarntest::TestHttpServer server;
    nlohmann::json pins;
};

TEST_F(RecordPins, DownloadsEachPinOnceAndWritesItsDigestAndSize) {
    auto recorded = record();
    ASSERT_EQ(recorded.exitCode, 0) << recorded.standardError;
    // Two pins give two requests, although ollama needs two digests: the archive and the
    // executable inside it are both hashed from one download.
    EXPECT_EQ(server.requestCount(), 2u);

    auto written = readJSON(dir / "pins.json");
    const auto archiveDigest = quarn::Downloader::fileDigest(dir / "ollama.tgz");
    EXPECT_EQ(written["ollama"]["sha256"], archiveDigest);
    EXPECT_EQ(written["ollama"]["bytes"], fs::file_size(dir / "ollama.tgz"));
    EXPECT_EQ(written["ollama"]["executableSha256"],
              quarn::Downloader::fileDigest(dir / "release/bin/ollama"));
    EXPECT_EQ(written["ollama"]["url"], pins["ollama"]["url"]);
    EXPECT_EQ(written["uv"]["sha256"], quarn::Downloader::fileDigest(dir / "uv.tar.gz"));
    // "uv archive bytes" is 16 characters long.
    EXPECT_EQ(written["uv"]["bytes"], 16);
    EXPECT_FALSE(written["uv"].contains("executableSha256"));

    // The build compiles exactly what was recorded.
    auto read = pinDefinitions(dir / "pins.json");
    ASSERT_EQ(read.exitCode, 0) << read.standardError;
    EXPECT_NE(read.standardError.find("QUARN_PIN_OLLAMA_SHA256=\"" + archiveDigest + "\""), std::string::npos)
        << read.standardError;

    // A published file that changed since it was recorded is refused and nothing is written.
    quarntest::writeFile(dir / "uv.tar.gz", "other bytes");
    // Read after the first recording, so this text already holds the digest of the old uv file.
    // The next run finds a different digest for the same URL and must stop instead of replacing
    // it.
    const auto before = quarntest::readFile(dir / "pins.json");
    auto changed = record({"uv"});
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_NE(changed.standardError.find("uv.sha256: recorded"), std::string::npos) << changed.standardError;
    EXPECT_EQ(quarntest::readFile(dir / "pins.json"), before);
}

TEST_F(RecordPins, FailuresLeaveThePinsFileAsItWas) {
    const auto before = quarntest::readFile(dir / "pins.json");
    pins["uv"]["url"] = server.url("/missing");
    quarntest::writeFile(dir / "pins.json", pins.dump(2));
    // The baseline is taken after the edit, since the question is whether the script changes the
    // file it was given.
    const auto broken = quarntest::readFile(dir / "pins.json");
    // Both pins are attempted and the ollama one could be recorded by itself, yet the file must
    // stay unchanged: one failure means no partial result is written.
    auto failed = record();
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.standardError.find("/missing"), std::string::npos) << failed.standardError;
    EXPECT_EQ(quarntest::readFile(dir / "pins.json"), broken);

    // An archive without the named executable.
    quarntest::writeFile(dir / "pins.json", before);
    // Starts again from the original text, otherwise the missing uv URL would remain in pins.
    pins = readJSON(dir / "pins.json");
    pins["ollama"]["executable"] = "bin/absent";
    quarntest::writeFile(dir / "pins.json", pins.dump(2));
    // Limited to ollama so that the failure can only come from the executable's name. The download
    // itself succeeds here.
    failed = record({"ollama"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.standardError.find("bin/absent: not in the archive"), std::string::npos);

    // A name that is not an entry of the pins file is an error, not an empty selection that
    // succeeds.
    EXPECT_EQ(record({"nothing"}).exitCode, 1);
}

TEST(PinsFile, TheBuildRefusesMalformedPins) {
    quarntest::TempDir dir;
    const std::string url = "https://example.invalid/a.tgz";
    struct Case {
        nlohmann::json ollama;
        const char* named;
    };
    // The digest cases fail in different ways: "ABC" is too short, 64 times A has the right length
    // but is upper case, and 64 zeros have the right form but are refused as a value. In the first
    // refused URL, the quote would end a quoted definition and the semicolon would split a CMake
    // list. The last case has no URL at all.
    const Case cases[] = {
        {{{"url", url}, {"sha256", "ABC"}}, "ollama.sha256"},
        {{{"url", url}, {"sha256", std::string(64, 'A')}}, "ollama.sha256"},
        {{{"url", url}, {"executableSha256", std::string(64, '0')}}, "ollama.executableSha256: all zeros"},
        {{{"url", url}, {"bytes", -1}}, "ollama.bytes"},
        {{{"url", url}, {"bytes", "12"}}, "ollama.bytes"},
        {{{"url", "https://x.invalid/a\";b"}}, "ollama.url"},
        {{{"url", "ftp://x.invalid/a"}}, "ollama.url"},
        {{{"bytes", 1}}, "ollama.url"},
    };
    for (const auto& item : cases) {
        // The uv pin is well formed in each case, so the configure error has to come from the
        // ollama entry.
        nlohmann::json pins = {{"ollama", item.ollama}, {"uv", {{"url", url}}}};
        quarntest::writeFile(dir / "pins.json", pins.dump());
        auto read = pinDefinitions(dir / "pins.json");
        EXPECT_NE(read.exitCode, 0) << pins.dump();
        EXPECT_NE(read.standardError.find(item.named), std::string::npos) << read.standardError;
    }
}

} // namespace
