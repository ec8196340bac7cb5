#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "OTAUpdate/ReplacePlan.h"
#include "OTAUpdate/TrackStore.h"
#include "OTAUpdate/UpdateChecker.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "OTAUpdate/ota-pipeline/PipelineSupport.h"
#include "QuarnSupport/KeyValueStore.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/WorkerPool.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace checkertest {

namespace fs = std::filesystem;
using ota::ReleaseTrack;
using ota::UpdateChecker;
using ota::UpdateFeed;
using ota::UpdateState;
using Kind = ota::UpdateState::Kind;

// What the scripted feed server answers for one path.
struct Reply {
    int status = 200;
    std::string body;
    std::string location = {};
};

inline std::string feedJSON(const std::string& build, const std::string& base,
                            const std::optional<std::string>& minimumSystem = std::nullopt) {
    nlohmann::json feed{
        {"version", "1." + build}, {"build", build}, {"url", base + "Dravik-" + build + ".zip"}};
    if (minimumSystem) feed["minimumSystemVersion"] = *minimumSystem;
    return feed.dump();
}

// A pipeline that stages a made-up build without the network: "expanded/Dravik.app/build" holds the
// feed's build. It reports one progress step, then waits while `hold` is set, then fails with `failure`
// or stages beside the application (or in `privateFolder`, as when the folder refuses one).
class FakePipeline {
  public:
    UpdateChecker::Pipeline pipeline() {
        return [this](UpdateChecker::StageRequest request, quarn::MainQueue& queue) {
            ++runs;
            return quarn::Task<ota::StagedUpdate>::run([this, request, &queue] {
                queue.post([progress = request.onProgress] { progress(1, 10); });
                const std::string build = request.feed.build;
                {
                    std::unique_lock lock(mutex_);
                    released_.wait(lock, [this, &build] { return !hold && !heldBuilds_.contains(build); });
                }
                queue.post([progress = request.onProgress] { progress(10, 10); });
                if (failure) throw *failure;
                if (auto fails = failures.find(build); fails != failures.end()) throw fails->second;
                queue.post(request.onInstalling);
                ota::ReplacePlan plan(request.appURL, request.installedBuild, request.feed.build,
                                      request.configuration);
                bool nextToApp = !privateFolder;
                if (privateFolder) plan.stagingURL = *privateFolder / ("Dravik-update-" + request.feed.build);
                fs::path newApp = plan.stagingURL / "expanded" / "Dravik.app";
                pipelinetest::writeText(newApp / "build", request.feed.build);
                return ota::StagedUpdate{request.feed, plan, newApp, nextToApp};
            });
        };
    }

    void setHold(bool value) {
        {
            std::lock_guard lock(mutex_);
            hold = value;
            if (!value) heldBuilds_.clear();
        }
        released_.notify_all();
    }
    // Holds only the runs of one build.
    void holdBuild(const std::string& build) {
        std::lock_guard lock(mutex_);
        heldBuilds_.insert(build);
    }

    std::atomic<int> runs = 0;
    // Every run fails with `failure`, or a run of a build in `failures` with its error; set them while
    // no run is under way.
    std::optional<ota::UpdateInstallError> failure;
    std::map<std::string, ota::UpdateInstallError> failures;
    std::optional<fs::path> privateFolder;

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool hold = false;
    std::set<std::string> heldBuilds_;
};

// A checker of an installed build "120" at apps/Dravik.app, fed by a scripted server whose update server
// is "/u/" and public download server "/d/", on a virtual clock.
class CheckerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.server().Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex);
            replyGate.wait(lock, [this] { return !holdReplies || stopping; });
            auto reply = replies.find(request.path);
            if (reply == replies.end()) {
                response.status = 404;
                return;
            }
            response.status = reply->second.status;
            if (!reply->second.location.empty()) response.set_header("Location", reply->second.location);
            response.set_content(reply->second.body, "application/json");
        });
        server.start();
        configuration = pipelinetest::testConfiguration();
        configuration.macBase = server.url("/u/dravik/");
        configuration.publicBase = server.url("/d/dravik/");
        ota::UpdateConfiguration::setCurrent(configuration);
        pipelinetest::writeText(apps / "Dravik.app/build", "120");
    }

    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        replyGate.notify_all();
        pipeline.setHold(false);
        // The requests', the pipeline's and the swap's tasks post to the queue when they end.
        EXPECT_TRUE(quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(20)));
        queue.runUntilIdle();
        checker.reset();
        server.stop();
        ota::UpdateConfiguration::setCurrent(ota::UpdateConfiguration::unconfigured());
    }

    void setHoldReplies(bool value) {
        {
            std::lock_guard lock(mutex);
            holdReplies = value;
        }
        replyGate.notify_all();
    }

    std::shared_ptr<UpdateChecker> make(ReleaseTrack track = ReleaseTrack::publicTrack(),
                                        std::string installed = "120",
                                        ota::AppDistribution channel = ota::AppDistribution::developerID,
                                        std::optional<std::string> slug = std::nullopt) {
        UpdateChecker::Setup setup{.configuration = configuration,
                                   .channel = channel,
                                   .track = std::move(track),
                                   .branchSlug = std::move(slug),
                                   .installedBuild = std::move(installed),
                                   .appURL = apps / "Dravik.app",
                                   .store = store};
        checker = UpdateChecker::create(setup, queue);
        checker->setPipeline(pipeline.pipeline());
        checker->setRunningOS(ota::OSVersion{12, 11, 0});
        checker->setBusyProbe([this] {
            ++probes;
            return busy.load();
        });
        checker->setRelaunch([this](const fs::path& app) { relaunched.push_back(app); });
        checker->setTerminate([this] { ++terminations; });
        checker->setLog([this](const std::string& line) { logLines.push_back(line); });
        checker->setActivationSource([this](std::function<void()> becameActive) {
            ++activationSubscriptions;
            activate = std::move(becameActive);
            return quarn::Subscription([this] { activate = nullptr; });
        });
        return checker;
    }

    // Serves `body` (or a status) at the path of an address on the test server.
    void serve(const std::string& url, Reply reply) {
        std::lock_guard lock(mutex);
        replies[url.substr(url.find('/', std::string("http://").size()))] = std::move(reply);
    }
    std::string publicFeed() const { return configuration.publicBase + "mac.json"; }
    std::string betaFeed() const { return configuration.macBase + "beta/mac.json"; }
    std::string branchFeed(const std::string& slug) const {
        return configuration.macBase + "branch/" + slug + "/mac.json";
    }
    // A feed of `build` at `feedURL`, its archive in the same folder.
    void serveBuild(const std::string& feedURL, const std::string& build,
                    const std::optional<std::string>& minimumSystem = std::nullopt) {
        serve(feedURL, {200, feedJSON(build, feedURL.substr(0, feedURL.rfind('/') + 1), minimumSystem)});
    }

    // Runs the queue until `done` holds; the network and the pipeline answer on other threads meanwhile.
    bool drive(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (true) {
            queue.runUntilIdle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Starts a check and waits for its end.
    void checkAndWait() {
        bool ended = false;
        checker->checkNowAndWait([&ended] { ended = true; });
        ASSERT_TRUE(drive([&ended] { return ended; }));
    }
    void waitForCheck() {
        ASSERT_TRUE(drive([this] { return !checker->isChecking(); }));
    }
    void waitFor(Kind kind) {
        ASSERT_TRUE(drive([this, kind] { return checker->state().get().is(kind); }))
            << "state " << checker->state().get().name() << ", waiting for " << UpdateState::name(kind);
    }
    void becomeActive() {
        ASSERT_TRUE(activate);
        activate();
        queue.runUntilIdle();
    }
    size_t feedRequests() const { return server.requestCount(); }
    std::string appBuild() const { return quarntest::readFile(apps / "Dravik.app/build"); }

    quarntest::TestHttpServer server;
    quarntest::TempDir apps;
    quarntest::TempDir privateBase;
    quarn::ManualMainQueue queue;
    ota::UpdateConfiguration configuration;
    ota::TrackStore store{quarn::KeyValueStore::inMemory()};
    FakePipeline pipeline;
    std::shared_ptr<UpdateChecker> checker;

    std::mutex mutex;
    std::condition_variable replyGate;
    // Holds every feed reply until released, so that a check can be caught running.
    bool holdReplies = false;
    bool stopping = false;
    std::map<std::string, Reply> replies;

    std::atomic<bool> busy = false;
    int probes = 0;
    std::vector<fs::path> relaunched;
    int terminations = 0;
    std::vector<std::string> logLines;
    int activationSubscriptions = 0;
    std::function<void()> activate;
};

} // namespace checkertest
