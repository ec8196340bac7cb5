#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "FakeHub.h"
#include "QuarnSupport/TaskContext.h"
#include "common/Eventually.h"
#include "common/Failures.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace mediatest {

namespace fs = std::filesystem;

using quarntest::builtTool;
using quarntest::failureOf;

using quarntest::eventually;

// A core folder, a resource folder, a stand-in hub and a settable free space, bound on the test thread.
class CoreFolderTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The stand-in uv where the runtime keeps uv.
    void placeFakeUv();
    // The stand-in's script (see tools/fake-uv), and the file a held command waits for.
    void scriptFakeUv(const std::string& json);
    void releaseFakeUv(const std::string& name);
    // An environment that reads as ready: an executable bin/python (a copy of `program`) and the stamp.
    void makeEnvironmentReady(const std::string& environment, const fs::path& program = "/bin/true");
    // The bridge among the resources.
    void placeBridgeResource();

    quarntest::TempDir dir;
    fs::path root;
    fs::path resources;
    fakehub::FakeHub hub;
    std::shared_ptr<std::optional<int64_t>> freeSpace = std::make_shared<std::optional<int64_t>>();
    std::optional<quarn::TaskContextScope> scope;
};

} // namespace mediatest
