/*
 * Drives Downloader against a local HTTP server whose replies can be cut, held, mislabelled or
 * changed, and checks the files on disk as well as the result. A download writes to a part file
 * beside the destination, under a lock file, and keeps the server's ETag in a validator file; once
 * size and digest fit, the part becomes the destination. A later call resumes from the part with
 * Range and If-Range. ServedFile scripts the replies, DownloaderTest connects it to the server,
 * and parameterized tables run the same steps over many cases.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Transfer.h"
#include "common/ClosedPort.h"
#include "common/EndlessStream.h"
#include "common/Eventually.h"
#include "common/OpenFiles.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

using namespace quarn;
using namespace quarn::Downloader;
using quarntest::readFile;
using quarntest::TestHttpServer;
using quarntest::writeFile;
namespace fs = std::filesystem;

namespace {

// Repeats ten consecutive characters from `first`, so pattern(12) is "012345678901". Patterns
// starting at '0' and at 'A' share no characters, so a mix of two file versions can be told from
// either.
std::string pattern(size_t length, char first = '0') {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(first + i % 10);
    return text;
}

std::string uppercased(std::string text) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Runs `call` and gives the Failure it throws.
template <typename Call> Failure failureOf(Call call) {
    // Exceptions of other types are not caught and fail the test by themselves. When nothing is
    // thrown, the failure is recorded and a placeholder returned, so the caller's comparison can
    // still run.
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no Downloader::Failure was thrown";
    return Failure(Failure::Network{"none"});
}

// Records the progress calls of a download. The callback holds a pointer to this log, so the log
// must stay in place until the download ends.
struct ProgressLog {
    std::vector<std::pair<int64_t, std::optional<int64_t>>> reports;
    Progress callback() {
        return
            [this](int64_t received, std::optional<int64_t> total) { reports.emplace_back(received, total); };
    }
};

// A file served at "/file", honouring "bytes=N-" ranges and If-Range like a well-behaved server unless told
// otherwise. Guarded by a mutex because the server answers on its own threads.
struct ServedFile {
    // Held while serve() reads the settings and while change() edits them, but not while a body is
    // sent, so a held reply does not block a change.
    std::mutex mutex;
    std::string body = pattern(100);
    std::optional<std::string> etag;
    bool honourRange = true;
    // Status forced for every reply (with the whole body), e.g. 206 or 404.
    std::optional<int> forcedStatus;
    // Content-Range sent with a forced status.
    std::optional<std::string> forcedContentRange;
    // After this many bytes of the reply the connection is closed.
    std::optional<size_t> cutAfter;
    // After this many bytes of the reply the server goes silent until `released` or the end of the test.
    std::optional<size_t> holdAfter;
    // Atomic because the waiting content provider reads it after serve() has let go of the mutex.
    std::atomic<bool> released = false;
    // A held reply goes on with the rest of its body once released (instead of ending there).
    bool finishAfterRelease = false;
    // Content-Length announced instead of the true one.
    std::optional<size_t> announcedLength;
    // Answers ranges whatever If-Range names, as some servers and proxies do.
    bool ignoreIfRange = false;
    // No Content-Length: the body is sent in chunks.
    bool chunked = false;

    // Chooses status and headers under the lock, then sets a provider that sends the body. A
    // forced status wins over ranges. Otherwise a range is honoured if If-Range is absent, ignored
    // or equal to the ETag; if not, the reply is 200 with the whole body, which tells the client
    // to start over.
    void serve(const TestHttpServer& server, const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex);
        std::string content = body;
        if (etag) response.set_header("ETag", *etag);
        auto range = request.get_header_value("Range");
        auto ifRange = request.get_header_value("If-Range");
        bool validatorMatches = ignoreIfRange || ifRange.empty() || (etag && ifRange == *etag);
        if (forcedStatus) {
            response.status = *forcedStatus;
            if (forcedContentRange) response.set_header("Content-Range", *forcedContentRange);
        } else if (honourRange && range.starts_with("bytes=") && validatorMatches) {
            // "bytes=40-" gives 40, as stoul stops at the dash. For a body of 100 the reply is
            // then "bytes 40-99/100" with 60 bytes.
            size_t start = std::stoul(range.substr(6));
            // An offset equal to the size is already unsatisfiable, since no byte is left to send;
            // the 416 names the size instead.
            if (start >= body.size()) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
                return;
            }
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                     std::to_string(body.size() - 1) + "/" +
                                                     std::to_string(body.size()));
            content = body.substr(start);
        } else {
            response.status = 200;
        }
        auto stopAt = cutAfter ? cutAfter : holdAfter;
        bool hold = holdAfter.has_value();
        bool finish = hold && finishAfterRelease;
        size_t length = announcedLength.value_or(content.size());
        // The providers run after this method returns. They capture copies of `content` and the
        // flags, so they need no lock and a later change() does not alter a reply under way.
        lock.unlock();
        if (chunked) {
            response.set_chunked_content_provider(
                "application/octet-stream", [content, stopAt](size_t, httplib::DataSink& sink) {
                    // A shortened chunked body still ends with done(), so the client sees a proper
                    // end and not a lost connection.
                    sink.write(content.data(), std::min(stopAt.value_or(content.size()), content.size()));
                    sink.done();
                    return true;
                });
            return;
        }
        if (!stopAt) {
            response.set_content_provider(length, "application/octet-stream",
                                          [content](size_t offset, size_t, httplib::DataSink& sink) {
                                              // A second call comes when the announced length
                                              // exceeds the body; returning false drops the
                                              // connection instead of sending the bytes again.
                                              if (offset > 0) return false;
                                              sink.write(content.data(), content.size());
                                              return true;
                                          });
            return;
        }
        response.set_content_provider(
            length, "application/octet-stream",
            [this, &server, content, stopAt, hold, finish](size_t, size_t, httplib::DataSink& sink) {
                size_t first = std::min(*stopAt, content.size());
                sink.write(content.data(), first);
                if (hold && server.waitUntil([this] { return released.load(); }) && finish) {
                    sink.write(content.data() + first, content.size() - first);
                    return true;
                }
                // Returning false closes the connection short of its announced length, which is
                // how both a cut and an unfinished hold end.
                return false;
            });
    }

    // Edits the settings while the server may be answering. The lock makes a reply see either all
    // of the edit or none of it.
    template <typename Change> void change(Change change) {
        std::lock_guard lock(mutex);
        change(*this);
    }
};

// Gives each test a fresh folder, a scripted file and a server. Members are destroyed in reverse
// order, so the server goes before the `file` its handlers refer to. `part` is derived from
// `destination` and must be declared after it.
class DownloaderTest : public testing::Test {
  protected:
    DownloaderTest() {
        server.server().Get("/file", [this](const httplib::Request& request, httplib::Response& response) {
            file.serve(server, request, response);
        });
        server.server().Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("file:///etc/passwd");
        });
    }

    // Starts the server on first use, so that a test sets up `file` before any server thread exists and
    // changes it afterwards through `ServedFile::change`.
    std::string url(const std::string& path) {
        if (!started) server.start();
        started = true;
        return server.url(path);
    }
    // Calling this also starts the server through url(), so the first settings in `file` belong
    // before it.
    Item item(std::optional<int64_t> size = std::nullopt, std::optional<std::string> sha256 = std::nullopt) {
        return Item{url("/file"), destination, size, sha256};
    }
    // Call it after at least one request, since back() needs a list that is not empty.
    std::string lastRange() const { return server.requests().back().header("Range"); }

    quarntest::TempDir dir;
    fs::path destination = dir / "models/model.gguf";
    fs::path part = partURL(destination);
    ServedFile file;
    TestHttpServer server;
    bool started = false;
    ProgressLog progress;
};

} // namespace

TEST_F(DownloaderTest, FreshDownloadLandsVerifiedAndLeavesNoPartFile) {
    download(item(100, hexDigest(file.body)), progress.callback());
    EXPECT_EQ(readFile(destination), file.body);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(partValidatorURL(part)));
    EXPECT_EQ(lastRange(), "");
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), std::make_pair(int64_t(100), std::optional<int64_t>(100)));
}

TEST_F(DownloaderTest, ExistingDestinationOfTheRightSizeNeedsNoRequest) {
    writeFile(destination, pattern(100, 'a'));
    // The content differs from the served file, but with no digest given the matching size is
    // accepted.
    download(item(100), progress.callback());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(progress.reports.empty());
    EXPECT_EQ(readFile(destination), pattern(100, 'a'));
}

TEST_F(DownloaderTest, ExistingDestinationWithoutSizeOrDigestIsFetchedAgain) {
    writeFile(destination, "stale");
    // With neither size nor digest nothing can show that the existing file is complete, so it is
    // replaced.
    download(item());
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(readFile(destination), file.body);
}

TEST_F(DownloaderTest, ResumesFromThePartFileWithAnOpenRange) {
    writeFile(part, file.body.substr(0, 40));
    download(item(100), progress.callback());
    EXPECT_EQ(lastRange(), "bytes=40-");
    EXPECT_EQ(server.requests().back().header("If-Range"), "") << "no validator is known for these bytes";
    EXPECT_EQ(readFile(destination), file.body);
    ASSERT_FALSE(progress.reports.empty());
    for (auto& [received, total] : progress.reports) {
        // Progress counts from the start of the file, so the 40 bytes already on disk are included
        // from the first report.
        EXPECT_GT(received, 40);
        EXPECT_EQ(total, 100);
    }
}

TEST_F(DownloaderTest, ServerSendingTheWholeFileRestartsThePartFromZero) {
    file.honourRange = false;
    // These 40 bytes are not from the served file. A 200 reply must restart the part; appending
    // would give 140 bytes and reports above 100.
    writeFile(part, std::string(40, 'x'));
    download(item(100), progress.callback());
    EXPECT_EQ(lastRange(), "bytes=40-");
    EXPECT_EQ(readFile(destination), file.body);
    for (auto& [received, total] : progress.reports)
        EXPECT_LE(received, 100);
}

TEST_F(DownloaderTest, PartHoldingTheWholeFileIsVerifiedAndMovedWithoutARequest) {
    writeFile(part, file.body);
    download(item(100, hexDigest(file.body)), progress.callback());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(readFile(destination), file.body);
    // One report of the full size tells the caller that the file is there, though no byte was
    // transferred.
    EXPECT_EQ(progress.reports, (decltype(progress.reports){{100, 100}}));
}

TEST_F(DownloaderTest, OverLongPartIsDiscardedAndFetchedFromTheStart) {
    // 150 bytes can't be the beginning of a 100-byte file, so the part is given up and the request
    // carries no Range.
    writeFile(part, std::string(150, 'x'));
    writeFile(partValidatorURL(part), "\"old\"");
    download(item(100));
    EXPECT_EQ(lastRange(), "");
    EXPECT_EQ(readFile(destination), file.body);
}

TEST_F(DownloaderTest, UnsatisfiableRangeWithoutAKnownSizeIsAFailure) {
    file.body = pattern(40);
    // The part is in fact whole, but without an expected size the client can't tell: it asks from
    // byte 40 of 40 and gets 416. The failure keeps the bytes.
    writeFile(part, file.body);
    auto failure = failureOf([&] { download(item()); });
    EXPECT_EQ(failure, Failure(Failure::Http{416}));
    EXPECT_EQ(readFile(part), file.body);
}

TEST_F(DownloaderTest, TransferTakesUnsatisfiableRangeAsCompleteWhenTheOffsetReachedTheSize) {
    writeFile(part, file.body);
    // Offset and expected size are both 100, so the server's 416 means nothing is left to fetch:
    // run() returns with no report and the part unchanged. The second transfer expects 200 bytes,
    // so the same 416 leaves 100 missing and is an error.
    Transfer transfer(part, 100, 100, progress.callback());
    transfer.run({.url = url("/file"), .headers = {{"Range", "bytes=100-"}}}, CancelToken());
    EXPECT_TRUE(progress.reports.empty());
    EXPECT_EQ(readFile(part), file.body);

    Transfer beyondExpected(part, 100, 200, progress.callback());
    EXPECT_EQ(
        failureOf([&] {
            beyondExpected.run({.url = url("/file"), .headers = {{"Range", "bytes=100-"}}}, CancelToken());
        }),
        Failure(Failure::Http{416}));
}

TEST_F(DownloaderTest, DigestInUpperCaseMatches) {
    download(item(std::nullopt, uppercased(hexDigest(file.body))));
    EXPECT_EQ(readFile(destination), file.body);
}

TEST_F(DownloaderTest, DigestMismatchDeletesThePartAndTheNextAttemptStartsOver) {
    auto wrong = uppercased(hexDigest("something else"));
    auto failure = failureOf([&] { download(item(100, wrong)); });
    // The failure carries both digests in lower case even though the expected one was given in
    // upper case, and its text shows their first 12 characters.
    EXPECT_EQ(failure, Failure(Failure::Digest{hexDigest("something else"), hexDigest(file.body)}));
    EXPECT_EQ(QuarnError::describe(failure), "받은 파일의 SHA-256이 맞지 않는다(기대 " +
                                                 hexDigest("something else").substr(0, 12) + "…, 받음 " +
                                                 hexDigest(file.body).substr(0, 12) +
                                                 "…) — 받은 것을 버렸으니 다시 시도하면 처음부터 받는다");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(destination));

    download(item(100, hexDigest(file.body)));
    // The bad part is gone, so the retry starts at byte 0; resuming from it could not lead to the
    // right digest.
    EXPECT_EQ(lastRange(), "");
    EXPECT_EQ(readFile(destination), file.body);
}

// Without a length in the head, a body that ends short is found only at its end; the part stays.
TEST_F(DownloaderTest, UnannouncedShortBodyIsIncompleteAndKeepsThePart) {
    file.body = pattern(60);
    file.chunked = true;
    auto failure = failureOf([&] { download(item(100)); });
    EXPECT_EQ(failure, Failure(Failure::Incomplete{60, 100}));
    EXPECT_EQ(QuarnError::describe(failure), "받기가 끝나기 전에 끊겼다 — 다시 시도하면 이어서 받는다");
    EXPECT_EQ(readFile(part), file.body);
}

TEST_F(DownloaderTest, CancellationKeepsThePartAndTheNextCallResumes) {
    file.etag = "\"v1\"";
    file.holdAfter = 50;
    CancelToken token;
    // The first report cancels the token while the server holds the reply after 50 bytes, so the
    // download can't finish before the cancel takes effect.
    EXPECT_THROW(download(
                     item(100), [&](int64_t, std::optional<int64_t>) { token.cancel(); }, token),
                 CancellationError);
    // Ends the held reply on the server; finishAfterRelease is off, so no further bytes are sent.
    file.released = true;
    auto kept = readFile(part);
    ASSERT_FALSE(kept.empty());
    // How much arrived before the cancel depends on timing, so the test asks for some beginning of
    // the file, not for exactly 50 bytes.
    EXPECT_EQ(kept, file.body.substr(0, kept.size()));
    // The ETag must be stored along with the bytes: the next call sends it as If-Range and so can
    // notice a changed file.
    EXPECT_EQ(readFile(partValidatorURL(part)), "\"v1\"");

    file.change([](ServedFile& served) { served.holdAfter.reset(); });
    download(item(100));
    EXPECT_EQ(lastRange(), "bytes=" + std::to_string(kept.size()) + "-");
    EXPECT_EQ(server.requests().back().header("If-Range"), "\"v1\"");
    EXPECT_EQ(readFile(destination), file.body);
    EXPECT_FALSE(fs::exists(partValidatorURL(part)));
}

TEST_F(DownloaderTest, ChangedFileBehindTheValidatorRestartsCleanly) {
    file.etag = "\"v1\"";
    file.cutAfter = 30;
    EXPECT_EQ(failureOf([&] { download(item()); }), Failure(Failure::Network{"네트워크 연결이 끊어졌다"}));
    EXPECT_EQ(readFile(part), file.body.substr(0, 30));

    file.change([](ServedFile& served) {
        served.cutAfter.reset();
        served.etag = "\"v2\"";
        served.body = pattern(80, 'A');
    });
    // The server now has "v2", so If-Range "v1" does not match and a 200 with all 80 new bytes
    // comes back. The digest proves that none of the 30 old bytes were kept.
    download(item(80, hexDigest(pattern(80, 'A'))));
    auto request = server.requests().back();
    EXPECT_EQ(request.header("Range"), "bytes=30-");
    EXPECT_EQ(request.header("If-Range"), "\"v1\"");
    EXPECT_EQ(readFile(destination), pattern(80, 'A'));
}

TEST_F(DownloaderTest, SilentServerRunsIntoTheIdleTimeOut) {
    file.holdAfter = 10;
    // The reply stays open after 10 bytes, so the one-second limit on silence has to end the
    // download.
    auto failure = failureOf([&] { download(item(100), {}, CancelToken(), std::chrono::seconds(1)); });
    EXPECT_EQ(failure, Failure(Failure::Network{"요청 시간이 초과되었다"}));
    EXPECT_EQ(readFile(part), file.body.substr(0, 10));
}

TEST_F(DownloaderTest, HttpErrorIsDescribedWithItsStatus) {
    file.forcedStatus = 404;
    auto failure = failureOf([&] { download(item(100)); });
    EXPECT_EQ(failure, Failure(Failure::Http{404}));
    EXPECT_EQ(QuarnError::describe(failure), "서버가 오류로 답했다(HTTP 404)");
    EXPECT_TRUE(fs::is_empty(destination.parent_path())) << "nothing arrived, so no part file is kept";
}

TEST_F(DownloaderTest, RefusedConnectionLeavesNoFiles) {
    quarntest::ClosedPort closed;
    Item unreachable{"http://127.0.0.1:" + std::to_string(closed.port()) + "/file", destination, 100,
                     std::nullopt};
    // The wording for a refused connection is left open; what counts is that it is reported as a
    // network failure.
    EXPECT_NE(failureOf([&] { download(unreachable); }).as<Failure::Network>(), nullptr);
    EXPECT_TRUE(fs::is_empty(destination.parent_path()));
}

TEST_F(DownloaderTest, ErrorReplyToAResumeKeepsTheBytesSoFar) {
    writeFile(part, file.body.substr(0, 40));
    file.forcedStatus = 503;
    EXPECT_EQ(failureOf([&] { download(item(100)); }), Failure(Failure::Http{503}));
    EXPECT_EQ(readFile(part), file.body.substr(0, 40));
    // A failed run still removes its lock file, while the part stays for the next attempt.
    EXPECT_FALSE(fs::exists(partLockURL(part)));
}

TEST_F(DownloaderTest, PartialReplyToAPlainRequestIsRefused) {
    file.forcedStatus = 206;
    // No Range was asked for, so a 206 can't be taken as the whole file, even though this one
    // carries all of its bytes.
    EXPECT_EQ(failureOf([&] { download(item(100)); }), Failure(Failure::Http{206}));
}

TEST_F(DownloaderTest, PartialReplyStartingElsewhereThanTheOffsetIsRefused) {
    file.forcedStatus = 206;
    // The range begins at 0 while the part ends at 40; appending it would produce 140 bytes with
    // the first 40 doubled.
    file.forcedContentRange = "bytes 0-99/100";
    writeFile(part, file.body.substr(0, 40));
    EXPECT_EQ(failureOf([&] { download(item(100)); }), Failure(Failure::Http{206}));
    EXPECT_EQ(readFile(part), file.body.substr(0, 40));
}

TEST_F(DownloaderTest, ConnectionClosedMidBodyKeepsWhatArrived) {
    file.cutAfter = 30;
    EXPECT_EQ(failureOf([&] { download(item(100)); }), Failure(Failure::Network{"네트워크 연결이 끊어졌다"}));
    EXPECT_EQ(readFile(part), file.body.substr(0, 30));

    file.change([](ServedFile& served) { served.cutAfter.reset(); });
    download(item(100));
    // The server sent no ETag, so this resume goes by the length of the part alone.
    EXPECT_EQ(lastRange(), "bytes=30-");
    EXPECT_EQ(readFile(destination), file.body);
}

TEST_F(DownloaderTest, ContentLengthBelowTheExpectedSizeFailsFromTheHead) {
    file.announcedLength = 50;
    // The size is compared when the headers arrive, so no part is kept. The same kind of shortfall
    // without a Content-Length turns up at the end, as Incomplete.
    EXPECT_EQ(failureOf([&] { download(item(100)); }), Failure(Failure::SizeMismatch{100, 50}));
    EXPECT_TRUE(fs::is_empty(destination.parent_path()));
}

TEST_F(DownloaderTest, ContentLengthBelowTheTruthWithoutAnExpectedSizeEndsShort) {
    file.announcedLength = 50;
    download(item());
    EXPECT_EQ(readFile(destination), file.body.substr(0, 50)) << "nothing says the file is longer";
}

TEST_F(DownloaderTest, ContentLengthAboveTheTruthIsALostConnection) {
    file.announcedLength = 500;
    file.cutAfter = 100;
    // All 100 bytes of the body arrive, but the client was promised 500 and sees a connection lost
    // 400 bytes early.
    EXPECT_EQ(failureOf([&] { download(item()); }), Failure(Failure::Network{"네트워크 연결이 끊어졌다"}));
    EXPECT_FALSE(fs::exists(destination));
}

// A reply with no length that streams on without end: the transfer stops as soon as it passes the expected
// size, and nothing of it stays.
TEST(DownloaderBound, AStreamWithoutEndStopsPastTheExpectedSize) {
    TestHttpServer server;
    quarntest::EndlessStream endless;
    endless.serve(server.server(), "/endless");
    server.start();
    quarntest::TempDir dir;
    const fs::path destination = dir / "ollama.tgz";
    EXPECT_EQ(failureOf([&] {
                  download(Item{server.url("/endless"), destination, 4001, std::nullopt});
              }),
              Failure(Failure::Overrun{4001}));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(partURL(destination)));
    // The sender notices the closed connection with some delay, so its count is read after it has
    // ended. Bytes already on their way come on top of the 4001, hence the extra allowance.
    ASSERT_TRUE(quarntest::eventually([&] { return endless.ended(); }));
    EXPECT_LE(endless.sent(), 4001 + quarntest::EndlessStream::inFlightBound());
}

// The same for a whole file longer than expected that announces no length.
TEST_F(DownloaderTest, AnUnannouncedBodyLongerThanExpectedIsRefused) {
    file.chunked = true;
    // Unlike a short body, an overrun drops the part too: bytes past the expected size mean that
    // this is not the wanted file.
    EXPECT_EQ(failureOf([&] { download(item(60)); }), Failure(Failure::Overrun{60}));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(DownloaderTest, DestinationFolderThatCannotBeCreatedIsAnError) {
    // A regular file stands where a folder is needed, so creating the folders throws before a
    // request is sent.
    writeFile(dir / "plain-file", "x");
    Item blocked{url("/file"), dir / "plain-file/sub/model.gguf", 100, std::nullopt};
    EXPECT_THROW(download(blocked), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(partURL(blocked.destination)));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DownloaderTest, RedirectToAFileURLIsRefused) {
    Item redirected{url("/to-file"), destination, std::nullopt, std::nullopt};
    // The scheme of a redirect target is checked too: a file: address is refused as unsupported
    // and no destination appears.
    EXPECT_EQ(failureOf([&] { download(redirected); }), Failure(Failure::Network{"지원하지 않는 주소다"}));
    EXPECT_FALSE(fs::exists(destination));
}

TEST(DownloaderSpace, CheckAsksForATenthMore) {
    // The check wants the size plus a tenth: 1000 bytes need 1100, so 1099 fails and 1100 passes.
    EXPECT_EQ(failureOf([] { checkSpace(1000, std::optional<int64_t>(1099)); }),
              Failure(Failure::NotEnoughSpace{1100, 1099}));
    EXPECT_NO_THROW(checkSpace(1000, std::optional<int64_t>(1100)));
    // Unknown free space does not block a download.
    EXPECT_NO_THROW(checkSpace(1000, std::optional<int64_t>()));
    // A tenth of 697,839,628 is 69,783,962.8; the fraction is dropped, which gives 767,623,590.
    EXPECT_EQ(failureOf([] { checkSpace(697'839'628, std::optional<int64_t>(0)); }),
              Failure(Failure::NotEnoughSpace{767'623'590, 0}));
}

TEST(DownloaderSpace, MissingPathsAnswerForTheirNearestExistingFolder) {
    quarntest::TempDir dir;
    auto here = availableSpace(dir.path());
    ASSERT_TRUE(here);
    EXPECT_GT(*here, 0);
    auto deeper = availableSpace(dir / "not/yet/made/file.bin");
    ASSERT_TRUE(deeper);
    // Same volume; other programs may write meanwhile, so only roughly equal.
    EXPECT_LT(std::abs(*deeper - *here), int64_t(4) << 30);
    // Climbing from a missing path ends at the root folder, which exists, so there is still an
    // answer.
    EXPECT_TRUE(availableSpace("/no-such-top-folder/a/b"));
    EXPECT_NO_THROW(checkSpace(1, dir / "not/yet"));
}

TEST(DownloaderDigest, FileAndMemoryDigestsAgree) {
    quarntest::TempDir dir;
    // Fixed SHA-256 results pin down hexDigest itself, since the later checks merely compare it
    // with fileDigest.
    EXPECT_EQ(hexDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    writeFile(dir / "empty", "");
    EXPECT_EQ(fileDigest(dir / "empty"), hexDigest(""));
    // Longer than one 8 MiB read.
    std::string big = pattern(8 * 1024 * 1024 + 3);
    // The three bytes past 8 MiB force a further, short read, so a digest that loses or repeats a
    // chunk would show.
    writeFile(dir / "big", big);
    EXPECT_EQ(fileDigest(dir / "big"), hexDigest(big));
    EXPECT_THROW(fileDigest(dir / "missing"), fs::filesystem_error);
}

// One row: the size and digest of an Item, and whether a file holding "abc" (3 bytes) counts as
// complete against them.
struct CompleteCase {
    const char* name;
    std::optional<int64_t> size;
    std::optional<std::string> sha256;
    bool complete;
};

// GoogleTest calls this to print the parameter; without it a failing case would be shown as raw
// bytes.
void PrintTo(const CompleteCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloaderComplete : public testing::TestWithParam<CompleteCase> {};

TEST_P(DownloaderComplete, JudgesAnExistingFile) {
    quarntest::TempDir dir;
    writeFile(dir / "file", "abc");
    auto& c = GetParam();
    EXPECT_EQ(isComplete(dir / "file", Item{"http://127.0.0.1/", dir / "file", c.size, c.sha256}),
              c.complete);
}

// Each value that is given must match, and at least one must be given. So size 2 with the right
// digest is incomplete, and so is an item with neither. The digest may be in upper case. The last
// argument turns `name` into the test name, which must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloaderComplete,
    testing::Values(CompleteCase{"sizeOnly", 3, std::nullopt, true},
                    CompleteCase{"wrongSize", 4, std::nullopt, false},
                    CompleteCase{"neither", std::nullopt, std::nullopt, false},
                    CompleteCase{"digestOnly", std::nullopt,
                                 "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
                    CompleteCase{"wrongDigest", 3, std::string(64, '0'), false},
                    CompleteCase{"sizeWrongDigestRight", 2,
                                 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloaderComplete, UnreadableFileIsAnError) {
    // A missing file is an error here, not merely incomplete, so a caller has to look for the file
    // first.
    EXPECT_THROW(isComplete("/no-such-folder/file", Item{}), fs::filesystem_error);
}

struct TextCase {
    const char* name;
    Failure::Case value;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloaderFailureText : public testing::TestWithParam<TextCase> {};

TEST_P(DownloaderFailureText, ReachesTheUserThroughDescribe) {
    auto& c = GetParam();
    EXPECT_EQ(QuarnError::describe(Failure(c.value)), c.text);
}

// Sizes in mismatches and overruns are written in full with thousands separators, while disk space
// is rounded to units of 1000. So 1100 and 1099 both read 1 KB, 999,999 rounds up to 1 MB, and
// 12,345,678,901 gives 12.35 GB. A full digest is cut to 12 characters with an ellipsis, while the
// one-letter ones stay whole.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloaderFailureText,
    testing::Values(
        TextCase{"http", Failure::Http{503}, "서버가 오류로 답했다(HTTP 503)"},
        TextCase{"digest", Failure::Digest{"a", "b"},
                 "받은 파일의 SHA-256이 맞지 않는다(기대 a, 받음 b) — 받은 것을 버렸으니 다시 "
                 "시도하면 처음부터 받는다"},
        TextCase{"digestNamesTheStarts", Failure::Digest{hexDigest("x"), hexDigest("abc")},
                 "받은 파일의 SHA-256이 맞지 않는다(기대 2d711642b726…, 받음 ba7816bf8f01…) — "
                 "받은 것을 버렸으니 다시 시도하면 처음부터 받는다"},
        TextCase{"sizeMismatch", Failure::SizeMismatch{174'459'907, 1'234},
                 "서버의 파일 크기(1,234바이트)가 기대한 크기(174,459,907바이트)와 다르다 — 받지 "
                 "않았다"},
        TextCase{"spaceSmall", Failure::NotEnoughSpace{1100, 1099},
                 "디스크 공간이 모자라다: 1 KB 필요, 1 KB 남음"},
        TextCase{"spaceLarge", Failure::NotEnoughSpace{767'623'590, 12'345'678'901},
                 "디스크 공간이 모자라다: 767.6 MB 필요, 12.35 GB 남음"},
        TextCase{"spaceEdges", Failure::NotEnoughSpace{999'999, 0},
                 "디스크 공간이 모자라다: 1 MB 필요, Zero KB 남음"},
        TextCase{"spaceBytes", Failure::NotEnoughSpace{999, 1},
                 "디스크 공간이 모자라다: 999 bytes 필요, 1 byte 남음"},
        TextCase{"incomplete", Failure::Incomplete{1, 2},
                 "받기가 끝나기 전에 끊겼다 — 다시 시도하면 이어서 받는다"},
        TextCase{"network", Failure::Network{"네트워크 연결이 끊어졌다"}, "네트워크 연결이 끊어졌다"},
        TextCase{"overrun", Failure::Overrun{4001},
                 "서버가 기대한 크기(4,001바이트)보다 많이 보냈다 — 받기를 멈추고 받은 것을 버렸다"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloaderFailure, EqualityComparesCaseAndValues) {
    EXPECT_EQ(Failure(Failure::Http{404}), Failure(Failure::Http{404}));
    EXPECT_FALSE(Failure(Failure::Http{404}) == Failure(Failure::Http{500}));
    // Both hold 1 and 2, so the kind of failure has to be compared as well as the numbers.
    EXPECT_FALSE(Failure(Failure::Incomplete{1, 2}) == Failure(Failure::NotEnoughSpace{1, 2}));
    EXPECT_EQ(Failure(Failure::Http{404}).as<Failure::Http>()->status, 404);
}

TEST(DownloaderItem, JsonLeavesOutAbsentValues) {
    Item item{"http://127.0.0.1/a", "/tmp/a", std::nullopt, "ab"};
    nlohmann::json json = item;
    // The absent size is left out of the object, not written as null, and reading the object back
    // gives an absent size again.
    EXPECT_EQ(json,
              nlohmann::json::parse(R"({"url":"http://127.0.0.1/a","destination":"/tmp/a","sha256":"ab"})"));
    EXPECT_EQ(json.get<Item>(), item);
    // The suffix goes after the existing extension, so files that differ just in extension get
    // separate part files.
    EXPECT_EQ(partURL("/tmp/model.gguf"), fs::path("/tmp/model.gguf.part"));
}

// MARK: - The table of replies

// What a row's downloads came to.
struct Outcome {
    // One per download run, empty when it succeeded.
    std::vector<std::exception_ptr> errors;
    std::vector<quarntest::SeenRequest> seen;
    fs::path destination;

    // Gives the Failure of run `index`, or nothing if it succeeded. Another exception type becomes
    // a Failure with its text, so a row's check reports a mismatch instead of being aborted. An
    // index past the runs throws, through at().
    std::optional<Failure> failure(size_t index = 0) const {
        if (!errors.at(index)) return std::nullopt;
        try {
            std::rethrow_exception(errors[index]);
        } catch (const Failure& failure) {
            return failure;
        } catch (...) {
            return Failure(
                Failure::Network{"(another error) " + QuarnError::describe(std::current_exception())});
        }
    }
    // Nothing of the download is left beside the destination.
    bool leftNothing() const {
        auto part = partURL(destination);
        return !fs::exists(part) && !fs::exists(partValidatorURL(part)) && !fs::exists(partLockURL(part));
    }
};

// One row of the table: `serve` prepares server and item, the downloads run, and `check` judges
// the outcome after they have all ended.
struct DownloadCase {
    const char* name;
    // Start from 40 bytes of version 1 of the file, stored with its validator ("v1").
    bool resume = true;
    // Downloads of the same item run at once.
    int downloads = 1;
    // Sets up the server (and may change the item) before the downloads.
    std::function<void(ServedFile& file, Item& item)> serve;
    std::function<void(const Outcome& outcome)> check;
};

void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

// Reuses the server, folder and `file` of DownloaderTest. WithParamInterface adds just the
// parameter, where TestWithParam would bring in a second testing::Test base.
class DownloaderTable : public DownloaderTest, public testing::WithParamInterface<DownloadCase> {};

const std::string kVersion1 = pattern(100, '0');
const std::string kVersion2 = pattern(100, 'A');

TEST_P(DownloaderTable, RepliesAndOutcomes) {
    auto& c = GetParam();
    if (c.resume) {
        // Forty bytes and their ETag are what an interrupted earlier download leaves behind.
        writeFile(part, kVersion1.substr(0, 40));
        writeFile(partValidatorURL(part), "\"v1\"");
    }
    file.body = kVersion1;
    file.etag = "\"v1\"";
    Item wanted = item(100);
    // item() has started the server, but no request is sent until the threads below run, so a row
    // can still edit `file` directly.
    c.serve(file, wanted);

    Outcome outcome;
    outcome.destination = destination;
    // Sized before the threads start: each run writes its own element, so no lock is needed and no
    // growth can move the elements.
    outcome.errors.resize(static_cast<size_t>(c.downloads));
    std::vector<std::thread> runs;
    for (size_t index = 0; index < outcome.errors.size(); ++index) {
        runs.emplace_back([&, index] {
            try {
                download(wanted, {}, CancelToken(), std::chrono::seconds(20));
            } catch (...) {
                // An exception leaving a thread would end the program, so it is kept here for
                // check().
                outcome.errors[index] = std::current_exception();
            }
        });
    }
    for (auto& run : runs)
        run.join();
    outcome.seen = server.requests();
    c.check(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloaderTable,
    testing::Values(
        DownloadCase{"partialReplySameValidatorResumes", true, 1,
                     [](ServedFile&, Item& item) { item.sha256 = hexDigest(kVersion1); },
                     [](const Outcome& outcome) {
                         EXPECT_FALSE(outcome.failure());
                         // One request is enough: the ETag still matches, so a 206 delivers bytes
                         // 40 to 99, and the digest covers all 100.
                         ASSERT_EQ(outcome.seen.size(), 1u);
                         EXPECT_EQ(outcome.seen[0].header("Range"), "bytes=40-");
                         EXPECT_EQ(outcome.seen[0].header("If-Range"), "\"v1\"");
                         EXPECT_EQ(readFile(outcome.destination), kVersion1);
                         EXPECT_TRUE(outcome.leftNothing());
                     }},
        // A server that ignores If-Range answers 206 with bytes of the file it has now.
        DownloadCase{"partialReplyOtherValidatorRestarts", true, 1,
                     [](ServedFile& file, Item&) {
                         file.body = kVersion2;
                         file.etag = "\"v2\"";
                         file.ignoreIfRange = true;
                     },
                     [](const Outcome& outcome) {
                         EXPECT_FALSE(outcome.failure());
                         // The first reply is a 206 whose ETag "v2" differs from the stored "v1".
                         // Appending it would join 40 bytes of one version to 60 of the other, so
                         // it is dropped and a second request fetches everything.
                         ASSERT_EQ(outcome.seen.size(), 2u);
                         EXPECT_EQ(outcome.seen[0].header("Range"), "bytes=40-");
                         EXPECT_EQ(outcome.seen[1].header("Range"), "") << "the restart asks from byte 0";
                         EXPECT_EQ(readFile(outcome.destination), kVersion2);
                         EXPECT_TRUE(outcome.leftNothing());
                     }},
        DownloadCase{"wholeFileRestarts", true, 1,
                     [](ServedFile& file, Item& item) {
                         file.honourRange = false;
                         item.sha256 = hexDigest(kVersion1);
                     },
                     [](const Outcome& outcome) {
                         EXPECT_FALSE(outcome.failure());
                         // The 200 reply already holds the whole file, so it is used from byte 0
                         // without a second request.
                         ASSERT_EQ(outcome.seen.size(), 1u);
                         EXPECT_EQ(readFile(outcome.destination), kVersion1);
                     }},
        // The server holds the body back, so the failure can only have come from the head.
        DownloadCase{"totalOtherThanTheSizeFailsAtOnce", true, 1,
                     [](ServedFile& file, Item& item) {
                         // The size comes from the total in Content-Range: "bytes 40-99/100" says
                         // 100 where 120 is expected.
                         item.size = 120;
                         file.holdAfter = 0;
                     },
                     [](const Outcome& outcome) {
                         ASSERT_TRUE(outcome.failure());
                         EXPECT_EQ(*outcome.failure(), Failure(Failure::SizeMismatch{120, 100}));
                         EXPECT_EQ(
                             QuarnError::describe(*outcome.failure()),
                             "서버의 파일 크기(100바이트)가 기대한 크기(120바이트)와 다르다 — 받지 않았다");
                         EXPECT_TRUE(outcome.leftNothing()) << "no part that can never complete";
                     }},
        DownloadCase{"badHexDigestIsRefusedBeforeAnyRequest", false, 1,
                     [](ServedFile&, Item& item) { item.sha256 = std::string(63, 'a') + "g"; },
                     [](const Outcome& outcome) {
                         ASSERT_TRUE(outcome.errors[0]);
                         // The string has 64 characters, so its length passes and the final g
                         // alone is at fault.
                         EXPECT_EQ(QuarnError::describe(outcome.errors[0]),
                                   "기대한 SHA-256이 16진수 64자리가 아니다: " + std::string(63, 'a') + "g");
                         EXPECT_TRUE(outcome.seen.empty());
                         // Not even the folder is made, which shows that the digest is checked
                         // before the folders are created.
                         EXPECT_FALSE(fs::exists(outcome.destination.parent_path()));
                     }},
        DownloadCase{"notFoundLeavesNoFiles", false, 1,
                     [](ServedFile& file, Item&) { file.forcedStatus = 404; },
                     [](const Outcome& outcome) {
                         ASSERT_TRUE(outcome.failure());
                         EXPECT_EQ(*outcome.failure(), Failure(Failure::Http{404}));
                         EXPECT_TRUE(fs::is_empty(outcome.destination.parent_path()));
                     }},
        DownloadCase{"twoConcurrentDownloadsBothSucceed", true, 2,
                     [](ServedFile&, Item& item) { item.sha256 = hexDigest(kVersion1); },
                     [](const Outcome& outcome) {
                         EXPECT_FALSE(outcome.failure(0));
                         EXPECT_FALSE(outcome.failure(1));
                         EXPECT_EQ(readFile(outcome.destination), kVersion1);
                         EXPECT_EQ(outcome.seen.size(), 1u) << "the second found the file complete";
                         EXPECT_TRUE(outcome.leftNothing());
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloaderTest, MalformedDigestIsRefusedBeforeAnyRequest) {
    // These have a wrong length or break the hex rule at full length. Such a digest could not
    // match any file, and checking its form first avoids a whole download just to find that out.
    for (std::string digest : {std::string("abc"), std::string(63, 'a'), std::string(65, 'a'),
                               std::string(63, 'a') + "g", std::string(64, ' '), std::string()}) {
        try {
            download(item(100, digest));
            ADD_FAILURE() << "accepted " << digest;
        } catch (const QuarnError& error) {
            EXPECT_TRUE(error.message.starts_with("기대한 SHA-256이 16진수 64자리가 아니다: "))
                << error.message;
        }
    }
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(destination.parent_path()));
}

// The first download holds the file back halfway; the second waits for it, then finds the file complete.
TEST_F(DownloaderTest, TwoConcurrentDownloadsBothEndWithTheRightBytes) {
    file.body = pattern(100'000);
    file.etag = "\"v1\"";
    file.holdAfter = 50'000;
    file.finishAfterRelease = true;
    Item wanted = item(100'000, hexDigest(file.body));
    std::atomic<bool> firstStarted = false;
    std::exception_ptr firstError;
    std::exception_ptr secondError;
    std::thread first([&] {
        try {
            download(wanted, [&](int64_t, std::optional<int64_t>) { firstStarted = true; });
        } catch (...) {
            firstError = std::current_exception();
        }
    });
    // A progress report means the first download has received bytes and so holds the lock before
    // the second starts.
    ASSERT_TRUE(server.waitUntil([&] { return firstStarted.load(); }));
    std::thread second([&] {
        try {
            download(wanted);
        } catch (...) {
            secondError = std::current_exception();
        }
    });
    // Once the second has the lock file open, as the first has, it waits there and cannot have asked
    // anything.
    EXPECT_TRUE(quarntest::eventually([&] { return quarntest::descriptorsOn(partLockURL(part)) == 2; }));
    EXPECT_EQ(server.requestCount(), 1u);
    // Released after the second is seen waiting; finishAfterRelease then lets the remaining 50,000
    // bytes through to the first.
    file.released = true;
    first.join();
    second.join();
    EXPECT_FALSE(firstError) << QuarnError::describe(firstError);
    EXPECT_FALSE(secondError) << QuarnError::describe(secondError);
    EXPECT_EQ(readFile(destination), file.body);
    EXPECT_EQ(server.requestCount(), 1u) << "the second found the file complete";
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(partLockURL(part)));
}

// Many downloads of one file at once, each a separate request for part of the time: every one ends with
// the right file and no two ever write the part file together.
TEST_F(DownloaderTest, ManyConcurrentDownloadsTakeTurns) {
    file.body = pattern(20'000);
    file.etag = "\"v1\"";
    Item wanted = item(20'000, hexDigest(file.body));
    std::vector<std::thread> threads;
    std::atomic<int> failures = 0;
    for (int index = 0; index < 8; ++index) {
        threads.emplace_back([&] {
            try {
                download(wanted);
            } catch (...) {
                ++failures;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(readFile(destination), file.body);
    // The run that gets the lock first fetches the file; the other seven then find the destination
    // complete and send nothing.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(DownloaderTest, CancellationWhileWaitingForTheLock) {
    // open() does not create folders, and no download has run yet that would have made this one.
    fs::create_directories(destination.parent_path());
    int held = ::open(partLockURL(part).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file description, not to the process, so this descriptor
    // shuts out the download even though both are in the same process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    CancelToken token;
    // Cancelled once the download waits at the lock beside the test's own descriptor.
    std::thread canceller([&] {
        quarntest::eventually([&] { return quarntest::descriptorsOn(partLockURL(part)) == 2; });
        token.cancel();
    });
    EXPECT_THROW(download(item(100), {}, token), CancellationError);
    canceller.join();
    ::close(held);
    // The lock is taken before the request, so a download cancelled while waiting has not reached
    // the server.
    EXPECT_EQ(server.requestCount(), 0u);
}
