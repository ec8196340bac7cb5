#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "OTAUpdate/ReplacePlan.h"
#include "OTAUpdate/StagedUpdate.h"
#include "OTAUpdate/TrackStore.h"
#include "OTAUpdate/UpdateChecker.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "QuarnSupport/KeyValueStore.h"
#include "QuarnSupport/Task.h"
#include "common/TempDir.h"

namespace guitest {

// The test program's application with its main queue on the event loop, installed as the shared queue.
inline void application() {
    apptest::application();
    static std::shared_ptr<dravik::QtMainQueue> queue = dravik::QtMainQueue::install();
}

// A base that makes the application before the members of a fixture are made.
struct WithApplication {
    WithApplication() { application(); }
};

inline ota::UpdateFeed feed(const std::string& build, std::optional<std::string> url = std::nullopt) {
    ota::UpdateFeed made;
    made.version = "1." + build;
    made.build = build;
    made.url = std::move(url);
    return made;
}

// An update checker of an installed build "120" on the shared queue that never reaches a server. Its
// pipeline stages at once, fails with `failure`, or reports a download and then waits for ever.
struct Checker {
    enum class Pipeline { stage, fail, download };

    explicit Checker(ota::AppDistribution channel = ota::AppDistribution::developerID,
                     std::optional<std::string> slug = std::nullopt) {
        // Dravik's public track: a ready build waits for the user's restart.
        auto configuration = ota::UpdateConfiguration::current();
        configuration.publicPolicy = ota::UpdatePolicy::manual;
        ota::UpdateChecker::Setup setup{
            .configuration = configuration,
            .channel = channel,
            .branchSlug = std::move(slug),
            .installedBuild = "120",
            .feedURL = "http://127.0.0.1:9/feed.json",
            .appURL = folder / "Dravik.app",
            .store = ota::TrackStore{quarn::KeyValueStore::inMemory()},
        };
        checker = ota::UpdateChecker::create(std::move(setup), quarn::MainQueue::shared());
        checker->setTerminate([] {});
        checker->setRelaunch([](const std::filesystem::path&) {});
        checker->setPipeline([mode = mode, released = released](ota::UpdateChecker::StageRequest request,
                                                                quarn::MainQueue& queue) {
            return quarn::Task<ota::StagedUpdate>::run(
                [mode, released, request, &queue]() -> ota::StagedUpdate {
                    if (*mode == Pipeline::fail) throw ota::UpdateInstallError::download("연결이 끊겼어요");
                    if (*mode == Pipeline::download) {
                        queue.post([progress = request.onProgress] { progress(3 * 1048576, 10 * 1048576); });
                        while (!*released)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        throw ota::UpdateInstallError::download("끝");
                    }
                    ota::ReplacePlan plan(request.appURL, request.installedBuild, request.feed.build,
                                          request.configuration);
                    return ota::StagedUpdate{request.feed, plan, plan.stagingURL / "expanded" / "Dravik.app",
                                             true};
                });
        });
    }
    ~Checker() { *released = true; }

    void setPipeline(Pipeline value) { *mode = value; }

    ota::UpdateChecker* operator->() const { return checker.get(); }
    ota::UpdateChecker& operator*() const { return *checker; }

    quarntest::TempDir folder;
    // Shared with the pipeline's tasks, which may outlive the fixture.
    std::shared_ptr<std::atomic<Pipeline>> mode = std::make_shared<std::atomic<Pipeline>>(Pipeline::stage);
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ota::UpdateChecker> checker;
};

} // namespace guitest
