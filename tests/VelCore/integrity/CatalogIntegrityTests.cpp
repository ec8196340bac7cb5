#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VelCore/Catalog/Store/CatalogClient.h"
#include "VelCore/Catalog/Store/CatalogStore.h"
#include "common/RunProgram.h"
#include "common/SignedCatalog.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;
using quarntest::CatalogVersion;
using vel::CatalogStore;

CatalogVersion catalogVersion(const std::string& name, const std::string& salt = "") {
    return CatalogVersion{name, {{"packages.json", "[]" + salt}, {"scenarios/a.json", "[1]" + salt}}};
}

class CatalogIntegrity : public ::testing::Test {
  protected:
    CatalogStore store(const quarntest::CatalogSigner& trusted) {
        CatalogStore value(dir / "Catalog", {trusted.publicKey()}, 10);
        value.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            logged.push_back(line);
        };
        return value;
    }
    CatalogStore store() { return store(signer); }

    void install(const CatalogVersion& version) {
        auto contents = version.byDigest();
        store().install(signer.sign(version.manifest()), std::nullopt, [contents](const std::string& digest) {
            auto found = contents.find(digest);
            if (found == contents.end()) throw std::runtime_error("no such file");
            return found->second;
        });
    }

    std::vector<std::string> staging() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "Catalog")) {
            auto name = entry.path().filename().string();
            if (name.starts_with(".tmp-")) names.push_back(name);
        }
        return names;
    }

    quarntest::TempDir dir;
    quarntest::CatalogSigner signer;
    std::mutex mutex;
    std::vector<std::string> logged;
};

// Where the file system cannot swap folders, a reinstall moves the old folder aside, then the new one in.
// A kill between the two leaves the old version only in a staging folder, beside the new one's staging.
TEST_F(CatalogIntegrity, AnInstallKilledBetweenItsMovesLosesNothing) {
    const auto v1 = catalogVersion("v1");
    for (bool openFirst : {true, false}) {
        SCOPED_TRACE(openFirst ? "open, then install" : "install at once");
        fs::remove_all(dir / "Catalog");
        install(v1);
        fs::rename(dir / "Catalog/v1", dir / "Catalog/.tmp-aside");
        // The new version's staging folder, half written.
        fs::create_directories(dir / "Catalog/.tmp-staging/root/scenarios");
        quarntest::writeFile(dir / "Catalog/.tmp-staging/root/packages.json", "[]");
        ASSERT_EQ(quarntest::readFile(dir / "Catalog/current"), "v1");

        if (openFirst) {
            auto opened = store().open();
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->manifest, v1.manifest());
            EXPECT_EQ(quarntest::readFile(opened->root / "scenarios/a.json"), "[1]");
        }
        install(catalogVersion("v2", "+"));
        EXPECT_EQ(quarntest::readFile(dir / "Catalog/current"), "v2");
        EXPECT_TRUE(store().openVersion("v2"));
        // The previous version is kept as after any install, and no staging folder is left.
        EXPECT_TRUE(store().openVersion("v1"));
        EXPECT_EQ(staging(), std::vector<std::string>{});
    }
}

// The sweep of an install keeps a staging folder that holds the current version while its own folder is
// missing, even one that does not verify now (it may be the only copy).
TEST_F(CatalogIntegrity, TheSweepKeepsTheOnlyCopyOfTheCurrentVersion) {
    install(catalogVersion("v1"));
    fs::rename(dir / "Catalog/v1", dir / "Catalog/.tmp-aside");
    // Changed after it was moved aside: it no longer opens, so nothing puts it back.
    quarntest::writeFile(dir / "Catalog/.tmp-aside/root/packages.json", "[9]");
    fs::create_directories(dir / "Catalog/.tmp-other");
    install(catalogVersion("v2"));
    EXPECT_EQ(quarntest::readFile(dir / "Catalog/current"), "v2");
    EXPECT_EQ(staging(), std::vector<std::string>{});
    EXPECT_TRUE(store().open());
}

TEST_F(CatalogIntegrity, AVersionNoTrustedKeyVerifiesIsReportedWithItsReason) {
    install(catalogVersion("v1"));
    quarntest::CatalogSigner stranger;
    EXPECT_FALSE(store(stranger).open());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "version v1 not used: 카탈로그 서명이 맞지 않는다");

    // A changed file is named as well.
    logged.clear();
    quarntest::writeFile(dir / "Catalog/v1/root/scenarios/a.json", "[2]");
    EXPECT_FALSE(store().open());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "version v1 not used: 받은 파일이 목록과 다르다: scenarios/a.json");

    // A good version from a later install replaces it.
    install(catalogVersion("v2"));
    EXPECT_EQ(store().open()->manifest.version, "v2");
}

TEST_F(CatalogIntegrity, CatalogOpenPrintsWhyNothingOpens) {
    auto dravikctl = [this](const std::vector<std::string>& arguments) {
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools/dravikctl/dravikctl", arguments,
                                     {{"QUARNCORE_HOME", (dir / "core").string()}, {"DRAVIK_HOME", ""}});
    };
    auto key = [&](const std::string& name) {
        auto made = dravikctl({"catalog", "keygen", "--key", (dir / name).string()});
        EXPECT_EQ(made.exitCode, 0) << made.standardError;
        return made.standardOutput.substr(0, made.standardOutput.find('\n'));
    };
    const std::string publisher = key("publisher.pem");
    const std::string stranger = key("stranger.pem");
    auto published = dravikctl({"catalog", "publish", "--src",
                                (fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min").string(),
                                "--version", "2026.12", "--min-app", "0", "--track", "public", "--key",
                                (dir / "publisher.pem").string(), "--out", (dir / "dist").string()});
    ASSERT_EQ(published.exitCode, 0) << published.standardError;
    auto installed = dravikctl({"catalog", "install", "--dist", (dir / "dist").string(), "--data",
                                (dir / "data").string(), "--trust", publisher});
    ASSERT_EQ(installed.exitCode, 0) << installed.standardError;

    auto opened = dravikctl({"catalog", "open", "--data", (dir / "data").string(), "--trust", stranger});
    EXPECT_EQ(opened.exitCode, 1);
    EXPECT_NE(opened.standardError.find("version 2026.12 not used: 카탈로그 서명이 맞지 않는다"),
              std::string::npos)
        << opened.standardError;
    EXPECT_NE(opened.standardError.find("쓸 수 있는 카탈로그가 없다"), std::string::npos);
}

// A server that sends one byte a second never goes idle; the total limit ends the exchange all the same.
TEST_F(CatalogIntegrity, ATricklingServerFailsTheSyncAtTheTotalLimit) {
    const auto version = catalogVersion("v1");
    const std::string envelope = signer.sign(version.manifest()).encode();
    quarntest::TestHttpServer server;
    std::atomic<bool> done = false;
    auto trickle = [&done](httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/octet-stream", [&done](size_t, httplib::DataSink& sink) {
                if (!sink.write(" ", 1)) return false;
                // One byte a second until the test ends.
                for (int wait = 0; wait < 20 && !done; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return !done.load();
            });
    };
    std::atomic<bool> trickleManifest = true;
    server.server().Get("/catalog/manifest", [&](const httplib::Request&, httplib::Response& response) {
        if (trickleManifest) return trickle(response);
        response.set_content(envelope, "application/json");
    });
    server.server().Get(R"(/catalog/file/(.*))",
                        [&](const httplib::Request&, httplib::Response& response) { trickle(response); });
    server.start();

    vel::CatalogClient client(server.url("/"));
    client.manifestLimit = 2;
    client.fileLimit = 2;
    auto result = store().sync(client, "public");
    EXPECT_EQ(result.kind, vel::CatalogSyncResult::Kind::offline);
    EXPECT_TRUE(result.text.starts_with("요청 시간이 초과되었다 (")) << result.text;
    EXPECT_TRUE(result.text.find("/catalog/manifest") != std::string::npos) << result.text;

    trickleManifest = false;
    result = store().sync(client, "public");
    EXPECT_EQ(result.kind, vel::CatalogSyncResult::Kind::offline);
    EXPECT_TRUE(result.text.starts_with("요청 시간이 초과되었다 (")) << result.text;
    EXPECT_TRUE(result.text.find("/catalog/file/") != std::string::npos) << result.text;
    EXPECT_FALSE(store().open());

    // The limits of the design stand unless a caller shortens them.
    vel::CatalogClient plain(server.url("/"));
    EXPECT_EQ(plain.manifestLimit, 30);
    EXPECT_EQ(plain.fileLimit, 120);
    done = true;
    server.stop();
}

} // namespace
