#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "QuarnSupport/Subprocess.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

fs::path dravikctlPath() {
    return fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";
}

quarntest::ProgramResult dravikctl(const std::vector<std::string>& arguments) {
    return quarntest::runProgram(dravikctlPath(), arguments);
}

std::string minimalCatalog() {
    return (fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min").string();
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The value after "name\t" in `open`'s output.
std::string field(const std::string& output, const std::string& name) {
    auto start = output.find(name + "\t");
    if (start == std::string::npos) return {};
    start += name.size() + 1;
    return output.substr(start, output.find('\n', start) - start);
}

class SignedCatalogTool : public testing::Test {
  protected:
    void SetUp() override {
        auto made = dravikctl({"catalog", "keygen", "--key", key()});
        ASSERT_EQ(made.exitCode, 0) << made.standardError;
        publicKey = firstLine(made.standardOutput);
        ASSERT_EQ(publicKey.size(), 44u) << publicKey;
    }

    std::string key() const { return (dir / "signing.pem").string(); }
    std::string dist() const { return (dir / "dist").string(); }
    std::string data() const { return (dir / "data").string(); }

    quarntest::ProgramResult publish(const std::string& version, const std::string& track = "public") {
        return dravikctl({"catalog", "publish", "--src", minimalCatalog(), "--version", version, "--min-app",
                          "1", "--track", track, "--key", key(), "--out", dist()});
    }

    quarntest::TempDir dir;
    std::string publicKey;
};

TEST_F(SignedCatalogTool, KeygenMakesAPrivateKeyOnceAndPrintsThePublicHalf) {
    struct stat status {};
    ASSERT_EQ(::stat(key().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    auto again = dravikctl({"catalog", "keygen", "--key", key()});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_NE(again.standardError.find(key()), std::string::npos) << again.standardError;
}

TEST_F(SignedCatalogTool, PublishInstallOpenAndCheckRoundTrip) {
    auto published = publish("2026.12");
    ASSERT_EQ(published.exitCode, 0) << published.standardError;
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
    auto foreign =
        dravikctl({"catalog", "open", "--data", data(), "--trust", firstLine(otherKey.standardOutput)});
    EXPECT_EQ(foreign.exitCode, 1);
    quarntest::writeFile(fs::path(root) / "packages.json",
                         quarntest::readFile(fs::path(root) / "packages.json") + " ");
    EXPECT_EQ(dravikctl({"catalog", "open", "--data", data(), "--trust", publicKey}).exitCode, 1);
}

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

// The server the tool serves speaks what the client asks; a branch it does not know falls back to public.
TEST_F(SignedCatalogTool, ServeAndSync) {
    ASSERT_EQ(publish("v1").exitCode, 0);
    std::mutex mutex;
    std::condition_variable said;
    std::string output;
    auto server =
        quarn::Subprocess::launch({dravikctlPath(), {"catalog", "serve", "--dist", dist(), "--port", "0"}},
                                  {[&](quarn::Subprocess::Stream stream, std::string_view chunk) {
                                       std::lock_guard lock(mutex);
                                       if (stream == quarn::Subprocess::Stream::output) output.append(chunk);
                                       said.notify_all();
                                   },
                                   [&](int) {
                                       std::lock_guard lock(mutex);
                                       output += "\nexited\n";
                                       said.notify_all();
                                   }});
    std::string url;
    {
        std::unique_lock lock(mutex);
        said.wait_for(lock, std::chrono::seconds(60), [&] { return output.find('\n') != std::string::npos; });
        url = firstLine(output);
    }
    if (!url.starts_with("http://127.0.0.1:")) {
        server->terminate(std::chrono::seconds(3));
        std::unique_lock lock(mutex);
        said.wait(lock, [&] { return output.find("exited") != std::string::npos; });
        FAIL() << output;
    }

    auto synced = dravikctl({"catalog", "sync", "--server", url, "--track", "branch:nobody", "--data", data(),
                             "--trust", publicKey});
    EXPECT_EQ(synced.exitCode, 0) << synced.standardError;
    EXPECT_EQ(synced.standardOutput, "installed v1\n");
    auto again = dravikctl(
        {"catalog", "sync", "--server", url, "--track", "public", "--data", data(), "--trust", publicKey});
    EXPECT_EQ(again.standardOutput, "upToDate\n");
    auto beta = dravikctl(
        {"catalog", "sync", "--server", url, "--track", "beta", "--data", data(), "--trust", publicKey});
    EXPECT_EQ(beta.exitCode, 1);
    EXPECT_EQ(beta.standardOutput, "failed: 서버에 이 줄의 카탈로그가 없다\n");
    server->terminate(std::chrono::seconds(3));
    // The handlers use this scope's state until the exit has been reported.
    std::unique_lock lock(mutex);
    said.wait(lock, [&] { return output.find("exited") != std::string::npos; });
}

} // namespace
