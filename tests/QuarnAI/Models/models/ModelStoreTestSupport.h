#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Models/FreeSpace.h"
#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnAI/Models/ModelStore.h"
#include "QuarnSupport/TaskContext.h"
#include "common/Failures.h"
#include "common/TempDir.h"

namespace modelstoretest {

namespace fs = std::filesystem;

// A core folder of its own, a stand-in hub and free space that cannot be told, all bound on the test
// thread (and inherited by the tasks it starts).
class ModelStoreTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Answers the free-space question with `bytes` from now on.
    void setFreeSpace(std::optional<int64_t> bytes);
    fs::path models() const { return root / "models"; }
    // Every regular file below `folder`, as paths relative to it, sorted.
    static std::vector<std::string> filesUnder(const fs::path& folder);

    quarntest::TempDir dir;
    fs::path root;
    fakehub::FakeHub hub;
    std::shared_ptr<std::optional<int64_t>> freeSpace = std::make_shared<std::optional<int64_t>>();

  private:
    std::optional<quarn::TaskContextScope> scope_;
};

// The QuarnError message `work` fails with; "(no error)" or "(other) …" otherwise.
using quarntest::failureOf;

} // namespace modelstoretest
