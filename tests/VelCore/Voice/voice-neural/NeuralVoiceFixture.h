/*
 * Gives the neural speech tests a common ground: it points the process-wide NeuralVoice settings
 * at a fake worker and a temporary catalog, and clears them after each test. Further helpers write
 * reference voices and read back scratch files and the log, so tests can check side effects.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QuarnSupport/process/ProcessTestSupport.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoiceWorker.h"
#include "VelCore/Voice/voice-worker/VoiceWorkerFixture.h"
#include "common/TempDir.h"

namespace neuraltest {

namespace fs = std::filesystem;
using voiceworkertest::failureOf;

// The fake worker behind neural speech on a virtual clock, a catalog whose voices folder holds the ai
// reference, and the process-wide slots put back afterwards.
class NeuralVoiceTest : public voiceworkertest::VoiceWorkerTest {
  protected:
    void SetUp() override {
        vel::NeuralVoice::setWorker(worker.get(), &queue);
        writeReference("ai", "안녕하세요\n");
        vel::NeuralVoice::setCatalogRoot(catalog.path());
    }
    void TearDown() override {
        // NeuralVoice holds a raw pointer to the worker, so it is cleared before the base class
        // tears down. The make-room hook is reset too, since a test may have set it.
        vel::NeuralVoice::setWorker(nullptr);
        vel::NeuralVoice::setCatalogRoot(std::nullopt);
        vel::NeuralVoice::setMakeRoom(nullptr);
        VoiceWorkerTest::TearDown();
    }

    // Writes a tenth of a second of sound, 1600 samples at 16000 Hz, with its text under the same
    // base name. A second call for the same kind replaces the pair.
    void writeReference(const std::string& kind, const std::string& text) const {
        fs::create_directories(catalog / "voices");
        vel::writeWAV(std::vector<float>(1600, 0.2F), catalog / "voices" / (kind + ".wav"), 16000);
        quarntest::writeFile(catalog / "voices" / (kind + ".txt"), text);
    }

    // Files in the scratch folder, by name.
    static std::vector<std::string> scratchFiles() {
        std::vector<std::string> names;
        std::error_code error;
        // The error code keeps a folder that doesn't exist from throwing; the list is then empty.
        // Names come in no particular order.
        for (fs::directory_iterator entry(vel::VoiceWorker::ioFolder(), error), end; !error && entry != end;
             entry.increment(error))
            names.push_back(entry->path().filename().string());
        return names;
    }

    static std::string voiceLog() {
        // If the log can't be opened, the iterators meet at once and the result is an empty
        // string.
        std::ifstream in(vel::AppPaths::logs() / "voice.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    quarntest::TempDir catalog;
};

// Counts matches that don't overlap, so "aa" occurs twice in "aaaa". The part must not be empty,
// because the search advances by its length.
inline size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace neuraltest
