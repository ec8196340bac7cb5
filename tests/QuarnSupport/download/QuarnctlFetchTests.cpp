/*
 * Runs quarnctl's fetch command as a separate program against a local server that streams a
 * 200,000-byte body slowly. One test lets two processes fetch to the same destination at once and
 * expects both to succeed and leave just the finished file. The other passes a malformed digest
 * and expects an error before the server sees a request. The fixture fills the body and registers
 * the route before it starts the server.
 */
#include <gtest/gtest.h>

#include <thread>

#include "QuarnSupport/Downloader.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace fs = std::filesystem;

namespace {

class QuarnctlFetchTest : public testing::Test {
  protected:
    QuarnctlFetchTest() {
        for (size_t index = 0; index < body.size(); ++index)
            body[index] = static_cast<char>('a' + index % 26);
        server.server().Get("/file", [this](const httplib::Request&, httplib::Response& response) {
            // Slow enough that the two programs overlap.
            response.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    // The last piece is shorter: 48 pieces of 4096 make 196,608 bytes, which
                    // leaves 3,392. At 2 ms or more a piece, one download takes about 98 ms at
                    // least.
                    size_t piece = std::min<size_t>(4096, body.size() - offset);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    sink.write(body.data() + offset, piece);
                    if (offset + piece == body.size()) sink.done();
                    return true;
                });
        });
        server.start();
    }

    std::vector<std::string> fetchArguments(const std::string& digest) const {
        return {"fetch",  server.url("/file"),         destination.string(),
                "--size", std::to_string(body.size()), "--sha256",
                digest};
    }

    std::string body = std::string(200'000, '\0');
    quarntest::TempDir dir;
    // Initialised from dir, so it must stay declared after it. The server comes last and is
    // therefore destroyed first, while the body its handler reads still exists.
    fs::path destination = dir / "out/file.bin";
    quarntest::TestHttpServer server;
};

} // namespace

TEST_F(QuarnctlFetchTest, TwoProgramsFetchingOneFileBothSucceed) {
    auto arguments = fetchArguments(quarn::Downloader::hexDigest(body));
    quarntest::ProgramResult results[2];
    // Each thread writes its own slot, and the join comes before either is read, so no lock is
    // needed.
    std::thread other([&] { results[1] = quarntest::runQuarnctl(arguments); });
    results[0] = quarntest::runQuarnctl(arguments);
    other.join();
    for (const auto& result : results) {
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_NE(result.standardOutput.find("saved " + destination.string()), std::string::npos);
    }
    EXPECT_EQ(quarntest::readFile(destination), body);
    // A temporary or lock file left beside the destination by either process would show up here.
    for (const auto& entry : fs::directory_iterator(destination.parent_path()))
        EXPECT_EQ(entry.path(), destination) << "left over";
}

TEST_F(QuarnctlFetchTest, MalformedDigestIsRefusedBeforeAnyRequest) {
    auto result = quarntest::runQuarnctl(fetchArguments("12345"));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "quarnctl: 기대한 SHA-256이 16진수 64자리가 아니다: 12345\n");
    EXPECT_EQ(server.requestCount(), 0u);
}
