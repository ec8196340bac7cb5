/*
 * Checks how SpeechAssets finds, installs and reports the Korean recognition assets, using
 * scripted backends in place of the system's. A backend's script lists its locales and may add an
 * installation that has to run first. Progress goes into a locked Reports list, which the watched
 * download also reads to decide when it may end. Calls without a backend show what this system
 * itself offers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Speech/ScriptedSpeechBackend.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Voice/SpeechAssets.h"

namespace {

using vel::SpeechAssets;

// Without an install script the key is left out and the listed locales count as installed from the
// start. With one, they count only after the installation has run.
std::shared_ptr<quarn::ScriptedSpeechBackend> assetsBackend(nlohmann::json locales,
                                                            nlohmann::json install = nullptr) {
    nlohmann::json script{{"locales", std::move(locales)}, {"results", nlohmann::json::array()}};
    if (!install.is_null()) script["install"] = std::move(install);
    return std::make_shared<quarn::ScriptedSpeechBackend>(script);
}

// Reports from whichever thread.
struct Reports {
    std::mutex lock;
    std::vector<double> fractions;
    std::function<void(double)> handler() {
        return [this](double fraction) {
            std::lock_guard guard(lock);
            fractions.push_back(fraction);
        };
    }
};

TEST(VelSpeechAssets, KoreanLocalesCountAsInstalled) {
    struct Case {
        const char* locale;
        bool installed;
    };
    // The language decides and not the region: plain "ko" counts, while "en-KR" does not.
    for (auto c : {Case{"ko-KR", true}, Case{"ko", true}, Case{"en-KR", false}})
        EXPECT_EQ(SpeechAssets::isInstalled(assetsBackend({c.locale})), c.installed) << c.locale;
    EXPECT_FALSE(SpeechAssets::isKoreanInstalled(assetsBackend(nlohmann::json::array())));
    // Not on the machine until its installation ran.
    EXPECT_FALSE(SpeechAssets::isInstalled(assetsBackend({"ko-KR"}, {{"steps", 2}})));
}

TEST(VelSpeechAssets, ThisSystemHasNoKoreanRecognition) {
    EXPECT_EQ(SpeechAssets::korean(), "ko-KR");
    EXPECT_FALSE(SpeechAssets::locale());
    EXPECT_FALSE(SpeechAssets::isInstalled());
    Reports reports;
    try {
        SpeechAssets::install(reports.handler());
        FAIL() << "installed";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다");
    }
    // An installation refused at the start must not report any progress, not even a zero.
    EXPECT_TRUE(reports.fractions.empty());
}

TEST(VelSpeechAssets, AssetsAlreadyThereReportOneOnce) {
    auto backend = assetsBackend({"ko-KR"});
    EXPECT_EQ(SpeechAssets::locale(backend), "ko-KR");
    Reports reports;
    SpeechAssets::install(reports.handler(), backend, quarn::CancelToken());
    EXPECT_EQ(reports.fractions, (std::vector<double>{1.0}));
}

// A download that ends only once its progress was reported three times, half done all along.
class WatchedRequest : public quarn::SpeechAssetRequest {
  public:
    explicit WatchedRequest(Reports& reports) : reports_(reports) {}
    double fractionCompleted() const override { return 0.5; }
    // Returns once three reports are in, so an installer that waited for the download before
    // reporting would hang here instead of passing.
    void downloadAndInstall(const quarn::CancelToken& token) override {
        for (;;) {
            {
                // The inner block frees the lock before the sleep; the report handler takes the
                // same lock and could hardly get in otherwise.
                std::lock_guard guard(reports_.lock);
                if (reports_.fractions.size() >= 3) return;
            }
            quarn::sleepFor(std::chrono::milliseconds(1), token);
        }
    }

  private:
    Reports& reports_;
};

// Lists Korean but hands out the watched download for whatever locale is asked, so install() has
// something to wait for.
class WatchedBackend : public quarn::ScriptedSpeechBackend {
  public:
    explicit WatchedBackend(Reports& reports)
        : ScriptedSpeechBackend(nlohmann::json{{"locales", {"ko-KR"}}, {"results", nlohmann::json::array()}}),
          reports_(reports) {}
    std::shared_ptr<quarn::SpeechAssetRequest> assetRequest(const std::string&) override {
        return std::make_shared<WatchedRequest>(reports_);
    }

  private:
    Reports& reports_;
};

TEST(VelSpeechAssets, ADownloadReportsAtOnceWhileItRunsAndThenOne) {
    Reports reports;
    SpeechAssets::install(reports.handler(), std::make_shared<WatchedBackend>(reports), quarn::CancelToken(),
                          0.001);
    // Three reports of 0.5 let the download end and the closing 1.0 makes four; more may come in
    // between. Reading without the lock relies on install() having made its last report before it
    // returned.
    ASSERT_GE(reports.fractions.size(), 4u);
    EXPECT_EQ(reports.fractions.back(), 1.0);
    // With the closing 1.0 taken off, what is left must be the download's own figure.
    reports.fractions.pop_back();
    for (double fraction : reports.fractions)
        EXPECT_EQ(fraction, 0.5);

    // Without a callback it installs all the same.
    auto quiet = assetsBackend({"ko-KR"}, {{"steps", 3}});
    SpeechAssets::install(nullptr, quiet, quarn::CancelToken());
    EXPECT_TRUE(SpeechAssets::isInstalled(quiet));
}

TEST(VelSpeechAssets, AFailedDownloadReportsNoOne) {
    auto backend = assetsBackend({"ko-KR"}, {{"steps", 4}, {"fail", "저장 공간이 부족하다"}});
    Reports reports;
    EXPECT_THROW(SpeechAssets::install(reports.handler(), backend, quarn::CancelToken(), 0.0005),
                 quarn::QuarnError);
    // How many reports come before the failure is not fixed, so the check is on their values: a
    // 1.0 would announce an installation that did not happen.
    for (double fraction : reports.fractions)
        EXPECT_LT(fraction, 1.0);
    EXPECT_FALSE(SpeechAssets::isInstalled(backend));
}

} // namespace
