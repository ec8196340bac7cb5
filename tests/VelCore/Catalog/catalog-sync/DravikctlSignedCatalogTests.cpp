/*
 * Runs the built dravikctl program as a child process and judges it by exit code and printed text,
 * so the command line itself is under test. Each test works in its own temporary folder with a
 * newly made signing key: publish writes a signed distribution folder, install or sync brings it
 * into a data folder, and open reports what is installed there. Sync needs a server, which the
 * tool also provides, in a background process that lives as long as its wrapper object. The Korean
 * messages are compared literally, so rewording them in the tool breaks these tests.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "QuarnSupport/Subprocess.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Points into the build tree instead of searching PATH, so the tool has to be built before these
// tests run.
fs::path dravikctlPath() {
    return fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";
}

// Suits commands that end by themselves. The serve command keeps running, which is why
// CatalogServe launches its process another way.
quarntest::ProgramResult dravikctl(const std::vector<std::string>& arguments) {
    return quarntest::runProgram(dravikctlPath(), arguments);
}

std::string minimalCatalog() {
    return (fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min").string();
}

// Without a line break find gives npos and the whole text comes back, which is what CatalogServe
// gets when its wait ends before a full line has come.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The value after "name\t" in `open`'s output.
std::string field(const std::string& output, const std::string& name) {
    // For "version\t2026.12\n" the name is found at 0, start moves on by 7 + 1 to 8, and the value
    // runs up to the line break. An absent name gives an empty string, which the callers'
    // comparisons then report.
    auto start = output.find(name + "\t");
    if (start == std::string::npos) return {};
    start += name.size() + 1;
    // On a last line without a break, npos minus start is still large enough to take the rest of
    // the text.
    return output.substr(start, output.find('\n', start) - start);
}

class SignedCatalogTool : public testing::Test {
  protected:
    // The key has to exist before publish can sign, and its public half is what the tests pass to
    // --trust. A failed assertion here keeps the test body from running with an empty key.
    void SetUp() override {
        auto made = dravikctl({"catalog", "keygen", "--key", key()});
        ASSERT_EQ(made.exitCode, 0) << made.standardError;
        publicKey = firstLine(made.standardOutput);
        // Catches a changed output format here, before it turns into a puzzling refusal by a later
        // command.
        ASSERT_EQ(publicKey.size(), 44u) << publicKey;
    }

    // These are only paths until a command writes there, so a test may name them before anything
    // has been published or installed.
    std::string key() const { return (dir / "signing.pem").string(); }
    std::string dist() const { return (dir / "dist").string(); }
    std::string data() const { return (dir / "data").string(); }

    // Version and track are passed on as they are, so tests can hand in bad ones. The source is
    // the same fixture each time, so two publishes differ in version and track, not in content. A
    // separate out folder keeps one distribution beside another.
    quarntest::ProgramResult publish(const std::string& version, const std::string& track = "public",
                                     std::optional<std::string> out = std::nullopt) {
        return dravikctl({"catalog", "publish", "--src", minimalCatalog(), "--version", version, "--min-app",
                          "1", "--track", track, "--key", key(), "--out", out.value_or(dist())});
    }

    quarntest::TempDir dir;
    std::string publicKey;
};

TEST_F(SignedCatalogTool, KeygenMakesAPrivateKeyOnceAndPrintsThePublicHalf) {
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat status {};
    ASSERT_EQ(::stat(key().c_str(), &status), 0);
    // The mask leaves the nine permission bits; 0600 lets the owner alone read and write the
    // private key.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A second run on the same path must fail rather than replace the key, because anything
    // already signed would stop matching the new public half.
    auto again = dravikctl({"catalog", "keygen", "--key", key()});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_NE(again.standardError.find(key()), std::string::npos) << again.standardError;
}

TEST_F(SignedCatalogTool, PublishInstallOpenAndCheckRoundTrip) {
    auto published = publish("2026.12");
    ASSERT_EQ(published.exitCode, 0) << published.standardError;
    // No --track is given, and the version published to public is what arrives.
    auto installed =
        dravikctl({"catalog", "install", "--dist", dist(), "--data", data(), "--trust", publicKey});
    ASSERT_EQ(installed.exitCode, 0) << installed.standardError;

    auto opened = dravikctl({"catalog", "open", "--data", data(), "--trust", publicKey});
    ASSERT_EQ(opened.exitCode, 0) << opened.standardError;
    EXPECT_EQ(field(opened.standardOutput, "version"), "2026.12");
    std::string root = field(opened.standardOutput, "root");
    EXPECT_EQ(fs::path(root), fs::path(data()) / "Catalog" / "2026.12" / "root");
    auto checked = dravikctl({"catalog", "check", root});
    EXPECT_EQ(checked.exitCode, 0) << checked.standardOutput << checked.standardError;

    // Another key does not open it, and a changed byte makes it unusable.
    quarntest::TempDir other;
    auto otherKey = dravikctl({"catalog", "keygen", "--key", (other / "k.pem").string()});
    // The store is still untouched here, so the key alone explains the exit code. Changing the
    // file first would mix up the two causes.
    auto foreign =
        dravikctl({"catalog", "open", "--data", data(), "--trust", firstLine(otherKey.standardOutput)});
    EXPECT_EQ(foreign.exitCode, 1);
    // A trailing space does not alter what the JSON means, so only a comparison of the bytes
    // themselves can notice it.
    quarntest::writeFile(fs::path(root) / "packages.json",
                         quarntest::readFile(fs::path(root) / "packages.json") + " ");
    EXPECT_EQ(dravikctl({"catalog", "open", "--data", data(), "--trust", publicKey}).exitCode, 1);
}

// The exit code tells two refusals apart: 1 for a version that breaks the catalog's own rules, 2
// for arguments the tool cannot take, such as the track nightly, a --min-app of x or a malformed
// key.
TEST_F(SignedCatalogTool, PublishRefusesWhatTheStoreWouldRefuse) {
    auto badVersion = publish("a b");
    EXPECT_EQ(badVersion.exitCode, 1);
    EXPECT_NE(badVersion.standardError.find("카탈로그 목록이 올바르지 않다: version"), std::string::npos)
        << badVersion.standardError;
    EXPECT_EQ(publish("v1", "nightly").exitCode, 2);
    EXPECT_EQ(dravikctl({"catalog", "publish", "--src", minimalCatalog(), "--version", "v", "--min-app", "x",
                         "--track", "public", "--key", key(), "--out", dist()})
                  .exitCode,
              2);
    EXPECT_EQ(dravikctl({"catalog", "install", "--dist", dist(), "--data", data(), "--trust", "not-a-key"})
                  .exitCode,
              2);
}

// `dravikctl catalog serve` over a distribution folder, stopped when dropped.
class CatalogServe {
  public:
    // Port 0 lets the system pick a free port, so servers do not collide; the real port is learned
    // from the first line the tool prints. The constructor returns only after that line, an exit
    // or the time limit.
    explicit CatalogServe(const std::string& dist) {
        process_ =
            quarn::Subprocess::launch({dravikctlPath(), {"catalog", "serve", "--dist", dist, "--port", "0"}},
                                      {[this](quarn::Subprocess::Stream stream, std::string_view chunk) {
                                           // Output may arrive in pieces and while the constructor
                                           // is waiting, so the pieces are joined under the lock
                                           // it waits with.
                                           std::lock_guard lock(mutex_);
                                           // Text on standard error is left out, so it neither
                                           // ends the wait nor ends up in url_.
                                           if (stream == quarn::Subprocess::Stream::output)
                                               output_.append(chunk);
                                           said_.notify_all();
                                       },
                                       [this](int) {
                                           std::lock_guard lock(mutex_);
                                           // The leading line break also ends the constructor's
                                           // wait when the process stops without a word: the first
                                           // line is then empty and serves gives false. The word
                                           // itself is what the destructor waits for.
                                           output_ += "\nexited\n";
                                           said_.notify_all();
                                       }});
        std::unique_lock lock(mutex_);
        // Whether the wait timed out is not looked at here; tests ask serves before they use the
        // address. The condition is tested before sleeping too, so a line that came early is not
        // missed.
        said_.wait_for(lock, std::chrono::seconds(60),
                       [&] { return output_.find('\n') != std::string::npos; });
        url_ = firstLine(output_);
    }
    ~CatalogServe() {
        // Called before the mutex is taken, because the exit handler needs that mutex to report.
        process_->terminate(std::chrono::seconds(3));
        // The handlers use this object until the exit has been reported.
        std::unique_lock lock(mutex_);
        // Unlike the constructor's wait this one has no time limit, since returning early would
        // destroy the mutex and the text under a running handler.
        said_.wait(lock, [&] { return output_.find("exited") != std::string::npos; });
    }
    // The handlers hold this object's address, so a copy would receive no output of its own.
    CatalogServe(const CatalogServe&) = delete;
    CatalogServe& operator=(const CatalogServe&) = delete;

    // The address it serves on; anything else is what it said instead.
    const std::string& url() const { return url_; }
    // Only the beginning is compared, as the port changes from run to run.
    bool serves() const { return url_.starts_with("http://127.0.0.1:"); }

  private:
    std::mutex mutex_;
    std::condition_variable said_;
    std::string output_;
    std::string url_;
    // Declared last and so destroyed first, while the members its handlers use still exist.
    std::shared_ptr<quarn::Subprocess> process_;
};

// The server the tool serves speaks what the client asks; a branch it does not know falls back to public.
TEST_F(SignedCatalogTool, ServeAndSync) {
    ASSERT_EQ(publish("v1").exitCode, 0);
    CatalogServe server(dist());
    ASSERT_TRUE(server.serves()) << server.url();
    const std::string& url = server.url();

    auto synced = dravikctl({"catalog", "sync", "--server", url, "--track", "branch:nobody", "--data", data(),
                             "--trust", publicKey});
    EXPECT_EQ(synced.exitCode, 0) << synced.standardError;
    EXPECT_EQ(synced.standardOutput, "installed v1\n");
    // The branch request above installed the public version, so asking for public itself finds v1
    // in place.
    auto again = dravikctl(
        {"catalog", "sync", "--server", url, "--track", "public", "--data", data(), "--trust", publicKey});
    EXPECT_EQ(again.standardOutput, "upToDate\n");
    auto beta = dravikctl(
        {"catalog", "sync", "--server", url, "--track", "beta", "--data", data(), "--trust", publicKey});
    // A plain track name has no fallback: beta fails although public has a version to offer. The
    // reason goes to standard output, where sync prints its results.
    EXPECT_EQ(beta.exitCode, 1);
    EXPECT_EQ(beta.standardOutput, "failed: 서버에 이 줄의 카탈로그가 없다\n");
}

// A server replaying the older version, validly signed, never takes the store back; asked for by name, an
// install may, and says so. The envelope a track serves must be signed for that track.
TEST_F(SignedCatalogTool, VersionsOnlyMoveForwardAndStayOnTheirTrack) {
    // Signed with the same key as the newer distribution, so age is the only thing that can get it
    // refused.
    const std::string older = (dir / "older").string();
    ASSERT_EQ(publish("2026.1", "public", older).exitCode, 0);
    ASSERT_EQ(publish("2026.2").exitCode, 0);
    auto installed =
        dravikctl({"catalog", "install", "--dist", dist(), "--data", data(), "--trust", publicKey});
    ASSERT_EQ(installed.exitCode, 0) << installed.standardError;
    // Runs open anew on each call, so it tells what is on disk at that moment.
    auto openedVersion = [&] {
        return field(dravikctl({"catalog", "open", "--data", data(), "--trust", publicKey}).standardOutput,
                     "version");
    };

    {
        // The block stops this server before the steps that read the folder directly.
        CatalogServe replay(older);
        ASSERT_TRUE(replay.serves()) << replay.url();
        auto synced = dravikctl({"catalog", "sync", "--server", replay.url(), "--track", "public", "--data",
                                 data(), "--trust", publicKey});
        EXPECT_EQ(synced.exitCode, 1);
        EXPECT_EQ(synced.standardOutput,
                  "failed: 받은 카탈로그 2026.1이 설치된 2026.2보다 오래되었다 — 되돌리지 않는다\n");
        EXPECT_EQ(openedVersion(), "2026.2");
    }
    auto downgraded =
        dravikctl({"catalog", "install", "--dist", older, "--data", data(), "--trust", publicKey});
    EXPECT_EQ(downgraded.exitCode, 0) << downgraded.standardError;
    EXPECT_EQ(downgraded.standardOutput, "installed 2026.1 in " + (fs::path(data()) / "Catalog").string() +
                                             " (downgraded from 2026.2)\n");
    EXPECT_EQ(openedVersion(), "2026.1");

    // The beta track's envelope put where the public one belongs.
    const std::string crossed = (dir / "crossed").string();
    // This version is newer than the installed 2026.1, so the order of versions cannot be the
    // reason for the refusal.
    ASSERT_EQ(publish("2026.3-beta", "beta", crossed).exitCode, 0);
    // The copy keeps its valid signature; only the track inside the signed text disagrees with the
    // file's new name. By default copy_file throws when the target exists, so this also depends on
    // a beta publish writing no public.json.
    fs::copy_file(fs::path(crossed) / "tracks" / "beta.json", fs::path(crossed) / "tracks" / "public.json");
    const std::string refusal = "서명된 카탈로그의 줄(beta)이 요청한 줄(public)과 다르다";
    {
        CatalogServe server(crossed);
        ASSERT_TRUE(server.serves()) << server.url();
        auto synced = dravikctl({"catalog", "sync", "--server", server.url(), "--track", "public", "--data",
                                 data(), "--trust", publicKey});
        EXPECT_EQ(synced.exitCode, 1);
        EXPECT_EQ(synced.standardOutput, "failed: " + refusal + "\n");
    }
    // The same refusal without a server shows that the track check is not tied to the network.
    // Install reports it on standard error, unlike sync.
    auto crossInstall = dravikctl({"catalog", "install", "--dist", crossed, "--track", "public", "--data",
                                   data(), "--trust", publicKey});
    EXPECT_EQ(crossInstall.exitCode, 1);
    EXPECT_NE(crossInstall.standardError.find(refusal), std::string::npos) << crossInstall.standardError;
    EXPECT_EQ(openedVersion(), "2026.1");
}

} // namespace
