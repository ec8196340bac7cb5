#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/process/ProcessTestSupport.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/VoiceWorker.h"
#include "VelCore/Voice/voice-rules/VoiceTestSupport.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace voiceworkertest {

namespace fs = std::filesystem;

// A data root whose voice folder runs the fake worker (tools/fake-voice-worker) as its interpreter, and a
// client of its own on a virtual clock.
class VoiceWorkerTest : public testing::Test {
  protected:
    void TearDown() override { worker.reset(); }

    // The fake as the environment's bin/python, `script` as the worker script it reads, and the models.
    void installFake(const nlohmann::json& script, const std::vector<vel::VoiceModel>& models) {
        environment.markEnvironmentReady();
        auto python = vel::VoiceRuntime::interpreter();
        fs::create_directories(python.parent_path());
        std::error_code ignored;
        fs::remove(python, ignored);
        fs::create_symlink(quarntest::builtTool("fake-voice-worker"), python);
        setScript(script);
        for (auto model : models)
            environment.completeModel(model);
    }
    void setScript(const nlohmann::json& script) {
        quarntest::writeFile(vel::VoiceRuntime::workerScript(), script.dump());
    }
    void release() { quarntest::writeFile(vel::VoiceRuntime::folder() / "release", ""); }

    // One line per start: "PID MODEL...".
    std::vector<std::string> launches() const {
        return linesOf(vel::VoiceRuntime::folder() / "fake-launches");
    }
    // The request lines the fake read, with "record".
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> found;
        for (const auto& line : linesOf(vel::VoiceRuntime::folder() / "fake-requests"))
            found.push_back(nlohmann::json::parse(line));
        return found;
    }

    static std::vector<std::string> linesOf(const fs::path& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    voicetest::VoiceEnvironment environment;
    quarn::ManualMainQueue queue;
    std::unique_ptr<vel::VoiceWorker> worker = std::make_unique<vel::VoiceWorker>(queue);
};

// The message of what `body` throws; empty when it throws nothing.
template <typename Body> std::string failureOf(const Body& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

} // namespace voiceworkertest
