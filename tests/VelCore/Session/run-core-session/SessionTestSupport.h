#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Planning/ModelPlan.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Session/VelSession.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

namespace sessiontest {

namespace fs = std::filesystem;

// A data folder and a core folder of the test's own, a shared main queue on its own thread, and sessions
// made on it.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `work` on the main queue and waits for it.
    void onMain(const std::function<void()>& work);
    // A session over a copy of the minimal catalog (in `folder` under the test folder).
    vel::VelSession& makeSession(vel::VelSession::Options options, const std::string& folder = "catalog");
    // Options with a measured machine of 64 GiB, low memory reads counted, and the server at `port`.
    vel::VelSession::Options options(int port);
    // Writes a state file holding `plan`.
    void persistPlan(const quarn::ModelPlan& plan, const fs::path& file);
    // Copies the stand-in server in as the installed model server of the core folder.
    void installStandIn();

    quarntest::TempDir dir;
    fs::path data;
    fs::path core;
    std::shared_ptr<quarn::ThreadMainQueue> queue;
    std::vector<std::unique_ptr<vel::VelSession>> sessions;
    std::atomic<int64_t> available{64'000'000'000};
    std::atomic<int> memoryReads{0};
    // Processes a test started, ended in TearDown.
    std::vector<pid_t> started;
};

quarn::ModelPlan planWith(std::string main, std::optional<std::string> second);
// A process that runs on after its parent ended, in a process group of its own; `program` is run as
// `program 600`.
pid_t orphan(const fs::path& program);
// The id of a process that has ended.
pid_t endedProcess();
using quarntest::eventually;

} // namespace sessiontest
