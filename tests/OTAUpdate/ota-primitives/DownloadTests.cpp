/*
 * Drives ota::UpdateInstaller::download against a local HTTP server, and DownloadDelegate alone
 * against a clock set by hand. The fixture gives the server one route for each kind of reply, and
 * its download helper makes the call and then drains the manual queue, so progress ends up in
 * `reports` whether the call returned or threw. Tests compare the destination, the folder listing,
 * the reports and the type of error. The current UpdateConfiguration is shared state: it is set
 * before each fixture test and reset after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "OTAUpdate/DownloadDelegate.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace fs = std::filesystem;
using ota::UpdateConfiguration;
using ota::UpdateInstallError;
using Reports = std::vector<std::pair<int64_t, int64_t>>;

namespace {

// 16 bytes long; the size checks below work from that number.
constexpr const char* kArchive = "PK-archive-bytes";

// Sorted, because a directory iterator promises no order. The whole folder is listed so that a
// leftover partial file would show under whatever name it had.
std::vector<std::string> downloadFolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // This configuration supplies the Korean wording that the status test compares.
        UpdateConfiguration::setCurrent(UpdateConfiguration::dravik());
        auto& http = server.server();
        http.Get("/archive.zip", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(kArchive, "application/zip");
        });
        http.Get("/moved.zip", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/archive.zip");
        });
        http.Get("/away.zip", [](const httplib::Request&, httplib::Response& response) {
            // The .invalid domain never resolves, so following this redirect could only end in a
            // lookup error. The test expects a different error, which shows the address itself was
            // refused.
            response.set_redirect("http://downloads.invalid/archive.zip");
        });
        for (int status : {404, 304, 500}) {
            http.Get("/status/" + std::to_string(status),
                     [status](const httplib::Request&, httplib::Response& response) {
                         // `status` is captured by value because the handler runs long after the
                         // loop variable has gone. A 304 reply has no body in HTTP, so only 404
                         // and 500 send the page.
                         response.status = status;
                         if (status != 304) response.set_content("<html>no archive here</html>", "text/html");
                     });
        }
        // Chunked: no Content-Length.
        http.Get("/unsized.zip", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/zip", [](size_t, httplib::DataSink& sink) {
                // Two writes of six bytes make a body of 12, and done() ends the chunked reply.
                sink.write("first-", 6);
                sink.write("second", 6);
                sink.done();
                return true;
            });
        });
        // Three bytes of a hundred, then nothing until the server stops.
        http.Get("/stall.zip", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(100, "application/zip",
                                          [this](size_t, size_t, httplib::DataSink& sink) {
                                              sink.write("abc", 3);
                                              // The condition is never true, so the handler holds
                                              // the connection open and the client has to give up
                                              // by itself.
                                              server.waitUntil([] { return false; });
                                              return false;
                                          });
        });
        server.start();
    }
    void TearDown() override { UpdateConfiguration::setCurrent(UpdateConfiguration::unconfigured()); }

    // Downloads and then runs the progress reports the download posted.
    void download(const std::string& path, const std::optional<std::string>& userAgent = std::nullopt,
                  std::chrono::duration<double> idleTimeout = ota::UpdateInstaller::kDownloadIdleTimeout,
                  std::optional<int64_t> declaredBytes = std::nullopt) {
        // The queue is drained on both paths: a failed download may already have posted progress,
        // and the stall test looks at it. The bare throw keeps the error's own type for the test's
        // catch.
        try {
            ota::UpdateInstaller::download(
                server.url(path), destination, declaredBytes, userAgent,
                [this](int64_t received, int64_t total) { reports.emplace_back(received, total); }, queue,
                quarn::CancelToken::current(), idleTimeout);
        } catch (...) {
            queue.runUntilIdle();
            throw;
        }
        queue.runUntilIdle();
    }

    quarntest::TestHttpServer server;
    quarntest::TempDir folder;
    // Built from `folder`, so it must be declared after it. A test may point it elsewhere before
    // calling download.
    fs::path destination = folder / "update.zip";
    // Reports wait here until runUntilIdle, so `reports` fills after the transfer and not while it
    // runs.
    quarn::ManualMainQueue queue;
    Reports reports;
};

TEST_F(DownloadTest, AnArchiveReplacesWhatLayAtTheDestination) {
    quarntest::writeFile(destination, "an older archive");
    download("/archive.zip", "Dravik/1.4 (212; developer-id; beta)");
    EXPECT_EQ(quarntest::readFile(destination), kArchive);
    // The new archive took the old one's name and no temporary file stayed beside it.
    EXPECT_EQ(downloadFolderNames(folder.path()), std::vector<std::string>{"update.zip"});
    int64_t size = std::string(kArchive).size();
    // At least a first and a last report. The first already knows the total of 16 from the reply's
    // length, and the last is {16, 16}.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().second, size);
    EXPECT_EQ(reports.back(), (std::pair<int64_t, int64_t>{size, size}));
    EXPECT_EQ(server.requests().back().header("User-Agent"), "Dravik/1.4 (212; developer-id; beta)");
}

TEST_F(DownloadTest, WithoutAUserAgentTheRequestCarriesNone) {
    download("/moved.zip");
    EXPECT_EQ(quarntest::readFile(destination), kArchive);
    // /moved.zip redirects, so the last request is the second hop, and the missing User-Agent is
    // checked there.
    EXPECT_EQ(server.requests().back().path, "/archive.zip");
    EXPECT_EQ(server.requests().back().header("User-Agent"), "");
}

TEST_F(DownloadTest, AStatusOutside2xxLeavesTheDestinationUntouched) {
    quarntest::writeFile(destination, "an older archive");
    for (int status : {404, 304, 500}) {
        SCOPED_TRACE(status);
        try {
            download("/status/" + std::to_string(status));
            // Reached only if download returned, which would mean the error page was taken for an
            // archive.
            ADD_FAILURE() << "no error";
        } catch (const UpdateInstallError& error) {
            EXPECT_EQ(error, UpdateInstallError::download("HTTP " + std::to_string(status)));
            EXPECT_EQ(quarn::QuarnError::describe(error),
                      "내려받지 못했어요: HTTP " + std::to_string(status));
        }
        EXPECT_EQ(quarntest::readFile(destination), "an older archive");
        EXPECT_EQ(downloadFolderNames(folder.path()), std::vector<std::string>{"update.zip"});
    }
    // `reports` is not cleared in the loop, so this covers all three statuses: the bytes of an
    // error page never count as progress.
    EXPECT_TRUE(reports.empty());
}

TEST_F(DownloadTest, WithoutALengthTheTotalIsMinusOneUntilTheEnd) {
    download("/unsized.zip");
    EXPECT_EQ(quarntest::readFile(destination), "first-second");
    ASSERT_GE(reports.size(), 2u);
    // Writing i + 1 < size leaves out the last report and cannot wrap around when the vector is
    // empty. The last one is checked below: once the body has ended, the total becomes the 12
    // bytes received.
    for (size_t i = 0; i + 1 < reports.size(); ++i)
        EXPECT_EQ(reports[i].second, -1);
    EXPECT_EQ(reports.back(), (std::pair<int64_t, int64_t>{12, 12}));
}

// With the feed's size declared, a reply announcing another length is refused before its first byte, and
// one without a length stops as soon as it would pass the size; nothing stays either way.
TEST_F(DownloadTest, TheDeclaredSizeBoundsTheTransfer) {
    struct Case {
        const char* path;
        int64_t declared;
        // Whether the download should succeed with the declared size.
        bool fits;
        // The size the refusal names when the reply announced it; otherwise only more than declared.
        std::optional<int64_t> announced;
    };
    const int64_t archive = static_cast<int64_t>(std::string(kArchive).size());
    // The archive has 16 bytes: 16 passes, while 15 and 17 are both refused with 16 as the size
    // got. The unsized body has 12: declaring 12 passes, and declaring 11 fails once more than 11
    // would have arrived.
    const std::vector<Case> cases{
        {"/archive.zip", archive, true, std::nullopt}, {"/archive.zip", archive - 1, false, archive},
        {"/archive.zip", archive + 1, false, archive}, {"/unsized.zip", 12, true, std::nullopt},
        {"/unsized.zip", 11, false, std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.path) + " " + std::to_string(test.declared));
        std::error_code ignored;
        // Removes the file of the case before, so an empty folder after a refusal means that this
        // download left nothing. A file that is not there is no error.
        fs::remove(destination, ignored);
        reports.clear();
        try {
            download(test.path, std::nullopt, ota::UpdateInstaller::kDownloadIdleTimeout, test.declared);
            EXPECT_TRUE(test.fits);
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(destination)), test.declared);
        } catch (const UpdateInstallError& error) {
            EXPECT_FALSE(test.fits);
            EXPECT_EQ(error.kind(), UpdateInstallError::Kind::sizeMismatch);
            EXPECT_EQ(error.expected(), test.declared);
            if (test.announced) {
                EXPECT_EQ(error.got(), *test.announced);
                EXPECT_TRUE(reports.empty()) << "refused before any byte";
            } else {
                // How much had arrived when the limit was passed depends on how the body was split
                // into reads, so the exact number is left open.
                EXPECT_GT(error.got(), test.declared);
            }
            EXPECT_TRUE(downloadFolderNames(folder.path()).empty());
        }
    }
}

TEST_F(DownloadTest, AMissingFolderFailsBeforeAnyRequest) {
    // The parent folder does not exist. The error comes from the file system and the server sees
    // no request, so no transfer is wasted on a place that cannot be written; the folder is not
    // created either.
    destination = folder / "missing" / "update.zip";
    EXPECT_THROW(download("/archive.zip"), fs::filesystem_error);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST_F(DownloadTest, AStalledBodyTimesOutAndLeavesNoFile) {
    try {
        // One second instead of the default idle timeout keeps the test short.
        download("/stall.zip", std::nullopt, std::chrono::seconds(1));
        ADD_FAILURE() << "no error";
    } catch (const quarn::NetworkError& error) {
        EXPECT_EQ(error.code, quarn::NetworkError::Code::timedOut);
    }
    EXPECT_TRUE(downloadFolderNames(folder.path()).empty());
    // The three bytes were reported; nothing claims the file is complete.
    for (const auto& report : reports)
        EXPECT_EQ(report, (std::pair<int64_t, int64_t>{3, 100}));
}

// Plain http is accepted for the local test server, as /moved.zip shows, but not for the other
// host that /away.zip points to.
TEST_F(DownloadTest, RedirectsStayOnHttpsOrLoopback) {
    try {
        download("/away.zip");
        ADD_FAILURE() << "no error";
    } catch (const quarn::NetworkError& error) {
        EXPECT_EQ(error.code, quarn::NetworkError::Code::unsupportedURL);
    }
    EXPECT_TRUE(downloadFolderNames(folder.path()).empty());
}

// Progress on an injected clock: more than 0.2 s since the last report, the first always.
TEST(DownloadDelegate, ReportsAtMostOncePerFifthOfASecond) {
    quarntest::TempDir folder;
    quarn::ManualMainQueue queue;
    Reports reports;
    auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // The delegate's clock reads this variable by reference, so assigning to it moves time without
    // sleeping.
    auto now = start;
    ota::DownloadDelegate delegate(
        folder / "update.zip", std::nullopt,
        [&](int64_t received, int64_t total) { reports.emplace_back(received, total); }, queue,
        [&] { return now; });
    using std::chrono::milliseconds;
    // Pairs of milliseconds and bytes written. The write at 0 is reported. Those at 100 and 200
    // are not, since 200 is not more than 0.2 s after 0. 300 is reported, 500 is exactly 200 later
    // and dropped, and 501 is reported. That leaves the byte counts 1, 4 and 6.
    const std::pair<int, int64_t> writes[] = {{0, 1}, {100, 2}, {200, 3}, {300, 4}, {500, 5}, {501, 6}};
    for (auto [at, written] : writes) {
        now = start + milliseconds(at);
        delegate.didWriteData(written, 10);
    }
    queue.runUntilIdle();
    EXPECT_EQ(reports, (Reports{{1, 10}, {4, 10}, {6, 10}}));
}

} // namespace
