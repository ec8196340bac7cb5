#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/TaskContext.h"
#include "common/TempDir.h"

namespace pythontest {

namespace fs = std::filesystem;

// One call of the stand-in uv as its log shows it.
struct UvCall {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
};

// The stand-in uv program built beside the tests.
fs::path fakeUvProgram();

// The stand-in packed as the uv release archive: one top folder holding "uv".
struct PackedUv {
    std::string bytes;
    std::string sha256;
};
PackedUv packFakeUv(const fs::path& workFolder);

// A core folder and an empty resource folder of their own, free space that cannot be told and the
// built-in uv pin, all bound on the test thread (and inherited by the tasks it starts).
class PythonRuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Puts the stand-in where the runtime keeps uv, so no download is needed.
    void placeFakeUv();
    // The stand-in's script (see tools/fake-uv).
    void scriptFakeUv(const nlohmann::json& script);
    // Creates the file a held command waits for.
    void releaseFakeUv(const std::string& name);
    std::vector<UvCall> uvCalls() const;
    std::vector<std::vector<std::string>> uvCommandLines() const;

    // Rebinds with these settings (free space, uv pin) from now on.
    void bindFreeSpace(std::optional<int64_t> bytes);
    void bindPin(std::string url, std::string sha256, std::optional<int64_t> bytes);

    fs::path uvFolder() const;
    std::string plain(const fs::path& path) const;

    quarntest::TempDir dir;
    fs::path root;
    fs::path resources;

  private:
    void rebind();

    std::map<const void*, std::shared_ptr<const void>> locals_;
    std::optional<quarn::TaskContextScope> scope_;
};

} // namespace pythontest
