#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Transfer.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

using namespace quarn;
using namespace quarn::Downloader;
using quarntest::readFile;
using quarntest::TestHttpServer;
using quarntest::writeFile;
namespace fs = std::filesystem;

namespace {

std::string pattern(size_t length, char first = '0') {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(first + i % 10);
    return text;
}

std::string uppercased(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Runs `call` and gives the Failure it throws.
template <typename Call> Failure failureOf(Call call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no Downloader::Failure was thrown";
    return Failure(Failure::Network{"none"});
}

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
    std::atomic<bool> released = false;
    // Content-Length announced instead of the true one.
    std::optional<size_t> announcedLength;

    void serve(const TestHttpServer& server, const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex);
        std::string content = body;
        if (etag) response.set_header("ETag", *etag);
        auto range = request.get_header_value("Range");
        auto ifRange = request.get_header_value("If-Range");
        bool validatorMatches = ifRange.empty() || (etag && ifRange == *etag);
        if (forcedStatus) {
            response.status = *forcedStatus;
            if (forcedContentRange) response.set_header("Content-Range", *forcedContentRange);
        } else if (honourRange && range.starts_with("bytes=") && validatorMatches) {
            size_t start = std::stoul(range.substr(6));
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
        size_t length = announcedLength.value_or(content.size());
        lock.unlock();
        if (!stopAt) {
            response.set_content_provider(length, "application/octet-stream",
                                          [content](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset > 0) return false;
                                              sink.write(content.data(), content.size());
                                              return true;
                                          });
            return;
        }
        response.set_content_provider(
            length, "application/octet-stream",
            [this, &server, content, stopAt, hold](size_t, size_t, httplib::DataSink& sink) {
                sink.write(content.data(), std::min(*stopAt, content.size()));
                if (hold) server.waitUntil([this] { return released.load(); });
                return false;
            });
    }

    template <typename Change> void change(Change change) {
        std::lock_guard lock(mutex);
        change(*this);
    }
};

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
    Item item(std::optional<int64_t> size = std::nullopt, std::optional<std::string> sha256 = std::nullopt) {
        return Item{url("/file"), destination, size, sha256};
    }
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
    download(item(100), progress.callback());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(progress.reports.empty());
    EXPECT_EQ(readFile(destination), pattern(100, 'a'));
}

TEST_F(DownloaderTest, ExistingDestinationWithoutSizeOrDigestIsFetchedAgain) {
    writeFile(destination, "stale");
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
        EXPECT_GT(received, 40);
        EXPECT_EQ(total, 100);
    }
}

TEST_F(DownloaderTest, ServerSendingTheWholeFileRestartsThePartFromZero) {
    file.honourRange = false;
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
    EXPECT_EQ(progress.reports, (decltype(progress.reports){{100, 100}}));
}

TEST_F(DownloaderTest, OverLongPartIsDiscardedAndFetchedFromTheStart) {
    writeFile(part, std::string(150, 'x'));
    writeFile(partValidatorURL(part), "\"old\"");
    download(item(100));
    EXPECT_EQ(lastRange(), "");
    EXPECT_EQ(readFile(destination), file.body);
}

TEST_F(DownloaderTest, UnsatisfiableRangeWithoutAKnownSizeIsAFailure) {
    file.body = pattern(40);
    writeFile(part, file.body);
    auto failure = failureOf([&] { download(item()); });
    EXPECT_EQ(failure, Failure(Failure::Http{416}));
    EXPECT_EQ(readFile(part), file.body);
}

TEST_F(DownloaderTest, TransferTakesUnsatisfiableRangeAsCompleteWhenTheOffsetReachedTheSize) {
    writeFile(part, file.body);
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
    EXPECT_EQ(failure, Failure(Failure::Digest{hexDigest("something else"), hexDigest(file.body)}));
    EXPECT_EQ(QuarnError::describe(failure), "받은 파일의 SHA-256이 맞지 않는다 — 버리고 다시 받는다");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(destination));

    download(item(100, hexDigest(file.body)));
    EXPECT_EQ(lastRange(), "");
    EXPECT_EQ(readFile(destination), file.body);
}

TEST_F(DownloaderTest, SizeMismatchKeepsThePart) {
    file.body = pattern(60);
    auto failure = failureOf([&] { download(item(100)); });
    EXPECT_EQ(failure, Failure(Failure::Incomplete{60, 100}));
    EXPECT_EQ(QuarnError::describe(failure), "받기가 끝나기 전에 끊겼다 — 다시 시도하면 이어서 받는다");
    EXPECT_EQ(readFile(part), file.body);
}

TEST_F(DownloaderTest, CancellationKeepsThePartAndTheNextCallResumes) {
    file.etag = "\"v1\"";
    file.holdAfter = 50;
    CancelToken token;
    EXPECT_THROW(download(
                     item(100), [&](int64_t, std::optional<int64_t>) { token.cancel(); }, token),
                 CancellationError);
    file.released = true;
    auto kept = readFile(part);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept, file.body.substr(0, kept.size()));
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
    download(item(80, hexDigest(pattern(80, 'A'))));
    auto request = server.requests().back();
    EXPECT_EQ(request.header("Range"), "bytes=30-");
    EXPECT_EQ(request.header("If-Range"), "\"v1\"");
    EXPECT_EQ(readFile(destination), pattern(80, 'A'));
}

TEST_F(DownloaderTest, SilentServerRunsIntoTheIdleTimeOut) {
    file.holdAfter = 10;
    auto failure = failureOf([&] { download(item(100), {}, CancelToken(), std::chrono::seconds(1)); });
    EXPECT_EQ(failure, Failure(Failure::Network{"요청 시간이 초과되었다"}));
    EXPECT_EQ(readFile(part), file.body.substr(0, 10));
}

TEST_F(DownloaderTest, HttpErrorIsDescribedWithItsStatus) {
    file.forcedStatus = 404;
    auto failure = failureOf([&] { download(item(100)); });
    EXPECT_EQ(failure, Failure(Failure::Http{404}));
    EXPECT_EQ(QuarnError::describe(failure), "서버가 오류로 답했다(HTTP 404)");
    EXPECT_TRUE(fs::exists(part));
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(DownloaderTest, PartialReplyToAPlainRequestIsRefused) {
    file.forcedStatus = 206;
    EXPECT_EQ(failureOf([&] { download(item(100)); }), Failure(Failure::Http{206}));
}

TEST_F(DownloaderTest, PartialReplyStartingElsewhereThanTheOffsetIsRefused) {
    file.forcedStatus = 206;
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
    EXPECT_EQ(lastRange(), "bytes=30-");
    EXPECT_EQ(readFile(destination), file.body);
}

TEST_F(DownloaderTest, ContentLengthBelowTheTruthEndsShortAndIsCaughtBySize) {
    file.announcedLength = 50;
    EXPECT_EQ(failureOf([&] { download(item(100)); }), Failure(Failure::Incomplete{50, 100}));
    EXPECT_EQ(readFile(part), file.body.substr(0, 50));
}

TEST_F(DownloaderTest, ContentLengthAboveTheTruthIsALostConnection) {
    file.announcedLength = 500;
    file.cutAfter = 100;
    EXPECT_EQ(failureOf([&] { download(item()); }), Failure(Failure::Network{"네트워크 연결이 끊어졌다"}));
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(DownloaderTest, DestinationFolderThatCannotBeCreatedIsAnError) {
    writeFile(dir / "plain-file", "x");
    Item blocked{url("/file"), dir / "plain-file/sub/model.gguf", 100, std::nullopt};
    EXPECT_THROW(download(blocked), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(partURL(blocked.destination)));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(DownloaderTest, RedirectToAFileURLIsRefused) {
    Item redirected{url("/to-file"), destination, std::nullopt, std::nullopt};
    EXPECT_EQ(failureOf([&] { download(redirected); }), Failure(Failure::Network{"지원하지 않는 주소다"}));
    EXPECT_FALSE(fs::exists(destination));
}

TEST(DownloaderSpace, CheckAsksForATenthMore) {
    EXPECT_EQ(failureOf([] { checkSpace(1000, std::optional<int64_t>(1099)); }),
              Failure(Failure::NotEnoughSpace{1100, 1099}));
    EXPECT_NO_THROW(checkSpace(1000, std::optional<int64_t>(1100)));
    EXPECT_NO_THROW(checkSpace(1000, std::optional<int64_t>()));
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
    EXPECT_TRUE(availableSpace("/no-such-top-folder/a/b"));
    EXPECT_NO_THROW(checkSpace(1, dir / "not/yet"));
}

TEST(DownloaderDigest, FileAndMemoryDigestsAgree) {
    quarntest::TempDir dir;
    EXPECT_EQ(hexDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    writeFile(dir / "empty", "");
    EXPECT_EQ(fileDigest(dir / "empty"), hexDigest(""));
    // Longer than one 8 MiB read.
    std::string big = pattern(8 * 1024 * 1024 + 3);
    writeFile(dir / "big", big);
    EXPECT_EQ(fileDigest(dir / "big"), hexDigest(big));
    EXPECT_THROW(fileDigest(dir / "missing"), fs::filesystem_error);
}

struct CompleteCase {
    const char* name;
    std::optional<int64_t> size;
    std::optional<std::string> sha256;
    bool complete;
};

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

INSTANTIATE_TEST_SUITE_P(
    Table, DownloaderFailureText,
    testing::Values(TextCase{"http", Failure::Http{503}, "서버가 오류로 답했다(HTTP 503)"},
                    TextCase{"digest", Failure::Digest{"a", "b"},
                             "받은 파일의 SHA-256이 맞지 않는다 — 버리고 다시 받는다"},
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
                    TextCase{"network", Failure::Network{"네트워크 연결이 끊어졌다"},
                             "네트워크 연결이 끊어졌다"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloaderFailure, EqualityComparesCaseAndValues) {
    EXPECT_EQ(Failure(Failure::Http{404}), Failure(Failure::Http{404}));
    EXPECT_FALSE(Failure(Failure::Http{404}) == Failure(Failure::Http{500}));
    EXPECT_FALSE(Failure(Failure::Incomplete{1, 2}) == Failure(Failure::NotEnoughSpace{1, 2}));
    EXPECT_EQ(Failure(Failure::Http{404}).as<Failure::Http>()->status, 404);
}

TEST(DownloaderItem, JsonLeavesOutAbsentValues) {
    Item item{"http://127.0.0.1/a", "/tmp/a", std::nullopt, "ab"};
    nlohmann::json json = item;
    EXPECT_EQ(json,
              nlohmann::json::parse(R"({"url":"http://127.0.0.1/a","destination":"/tmp/a","sha256":"ab"})"));
    EXPECT_EQ(json.get<Item>(), item);
    EXPECT_EQ(partURL("/tmp/model.gguf"), fs::path("/tmp/model.gguf.part"));
}
