/*
 * Gives the voice installer tests a setting in which uv, the model hub, the free space and the
 * data root are all under the test's control. The fixture keeps its replacements in one map and
 * binds them together as a task context, which is rebuilt whenever one of them changes. A test
 * first arranges what it needs, such as a served or already placed uv and a model on the hub, then
 * calls install() and examines the reports, the logged uv calls or the files. The packing helper
 * stands apart from the fixture, so tests that run the installer as a separate process can use it
 * too.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeHub.h"
#include "QuarnAI/Models/FreeSpace.h"
#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnAI/Python/PythonPin.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/TaskContext.h"
#include "VelCore/Voice/VoiceModel.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/voice-rules/VoiceTestSupport.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace voiceinstalltest {

namespace fs = std::filesystem;

// serveModel() registers its files under this name and the revision below, so both have to be what
// the installer asks the hub for.
inline const std::string asrRepo = "mlx-community/Qwen3-ASR-1.7B-8bit";
inline const std::string asrRevision = "a8379a2e2f9e313c9292cdf1af4055ab56d50d55";
inline const std::string asrTitle = "Qwen3-ASR 1.7B";

// The stand-in uv (tools/fake-uv) packed as a release archive: one top folder holding `program` ("uv").
struct PackedArchive {
    std::string bytes;
    std::string sha256;
};

// Builds the archive with the system's tar inside `work`, then reads it back, so the digest is
// taken from exactly the bytes that are returned.
inline PackedArchive packFakeUv(const fs::path& work, const std::string& program = "uv") {
    auto top = work / "uv-x86_64-unknown-linux-gnu";
    fs::create_directories(top);
    fs::copy_file(quarntest::builtTool("fake-uv"), top / program, fs::copy_options::overwrite_existing);
    // tar records the mode, so the program is still executable once it has been unpacked.
    fs::permissions(top / program, fs::perms(0755));
    auto archive = work / "uv.tar.gz";
    // With -C the entries begin at the top folder rather than carry the full path of `work`.
    auto result = quarn::ChildProcess::run(
        "/usr/bin/tar", {"-czf", archive.string(), "-C", work.string(), "uv-x86_64-unknown-linux-gnu"});
    // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in functions that
    // return void.
    EXPECT_EQ(result.status, 0) << result.output;
    std::string bytes = quarntest::readFile(archive);
    return {bytes, quarn::Downloader::hexDigest(bytes)};
}

using Report = std::pair<double, std::string>;

// A data root of its own (DRAVIK_HOME), a stand-in hub bound as the hub, free space that cannot be told
// unless a test says otherwise, and the local source variables cleared.
class VoiceInstallerTest : public testing::Test {
  protected:
    // Saves and clears the source variables, then fills the map of overrides. The hub's address is
    // only stored at first; the bindFreeSpace() call at the end binds both entries.
    void SetUp() override {
        for (const char* name : {"VEL_DRAMA3_SOURCE", "VEL_ASR_SOURCE", "VEL_QWENTTS_SOURCE"}) {
            const char* value = std::getenv(name);
            savedSources_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        // Each entry is keyed by the address of the override it replaces, so the stored value must
        // have exactly that override's type.
        locals_[&quarn::HuggingFace::baseOverride] = std::make_shared<const std::string>(hub.baseURL());
        bindFreeSpace(std::nullopt);
    }
    // The scope goes first, so the overrides are unbound before the variables return to their
    // saved values, or to unset where they were unset.
    void TearDown() override {
        scope_.reset();
        for (const auto& [name, value] : savedSources_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

    // The probe ignores the path and gives the same answer for every folder; nullopt stands for
    // space that cannot be told. A later call replaces the earlier answer.
    void bindFreeSpace(std::optional<int64_t> bytes) {
        quarn::FreeSpace::Probe probe = [bytes](const fs::path&) { return bytes; };
        locals_[&quarn::FreeSpace::probeOverride] = std::make_shared<const quarn::FreeSpace::Probe>(probe);
        rebind();
    }
    // Replaces the whole pin at once. A test may pass a digest or size that does not fit the
    // archive in order to see the installer refuse it.
    void bindPin(std::string url, std::string sha256, std::optional<int64_t> bytes) {
        quarn::PythonPin::Settings settings;
        settings.archiveURL = std::move(url);
        settings.archiveDigest = std::move(sha256);
        settings.archiveBytes = bytes;
        locals_[&quarn::PythonPin::settingsOverride] =
            std::make_shared<const quarn::PythonPin::Settings>(settings);
        rebind();
    }

    // The stand-in uv served by the hub and pinned by its digest.
    void serveUv(const std::string& program = "uv") {
        // The address, digest and size all come from this one archive, so the pin matches what the
        // hub serves.
        auto packed = packFakeUv(work.path(), program);
        hub.addAsset("/uv/uv.tar.gz", packed.bytes);
        bindPin(hub.baseURL() + "/uv/uv.tar.gz", packed.sha256, static_cast<int64_t>(packed.bytes.size()));
    }
    // The stand-in uv where the installer keeps uv, so that no download is needed.
    void placeUv() const {
        // The path is asked of VoiceRuntime rather than spelled out, so it follows the data root
        // that the fixture's environment sets up.
        auto uv = vel::VoiceRuntime::uvExecutable();
        fs::create_directories(uv.parent_path());
        fs::copy_file(quarntest::builtTool("fake-uv"), uv, fs::copy_options::overwrite_existing);
        fs::permissions(uv, fs::perms(0755));
    }
    // Writes the script next to the uv executable, the same folder from which uvCalls() reads the
    // log.
    void scriptUv(const nlohmann::json& script) const {
        quarntest::writeFile(vel::VoiceRuntime::uvExecutable().parent_path() / "fake-uv.json", script.dump());
    }
    // Every uv call the stand-in logged: its arguments and environment.
    std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>> uvCalls() const {
        // The log holds one JSON object per line. If uv was never called there is no file, the
        // stream fails to open, and the result is an empty list.
        std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>> calls;
        std::ifstream in(vel::VoiceRuntime::uvExecutable().parent_path() / "argv.log");
        for (std::string line; std::getline(in, line);) {
            auto entry = nlohmann::json::parse(line);
            calls.emplace_back(entry["argv"].get<std::vector<std::string>>(),
                               entry["env"].get<std::map<std::string, std::string>>());
        }
        return calls;
    }
    std::vector<std::vector<std::string>> uvCommandLines() const {
        std::vector<std::vector<std::string>> lines;
        for (const auto& call : uvCalls())
            lines.push_back(call.first);
        return lines;
    }

    // The environment and its marker, as a finished Python stage leaves them.
    void readyEnvironment() const {
        // Lets a test begin after the Python stage, with both the marker and the interpreter in
        // place.
        environment.markEnvironmentReady();
        environment.makeInterpreter();
    }
    void serveModel(std::vector<fakehub::HubFile> files) {
        hub.addRepo(asrRepo, std::move(files));
        hub.setRevision(asrRepo, asrRevision);
    }

    // Runs in the calling thread's bound context and appends each progress call to `reports`. The
    // list is not cleared, so a second install adds to the first one's reports.
    void install(vel::VoiceModel model = vel::VoiceModel::asr) {
        vel::VoiceRuntime::install(model, [this](double fraction, const std::string& message) {
            reports.emplace_back(fraction, message);
        });
    }
    // The message of what install() throws; empty when it succeeds.
    std::string installFailure(vel::VoiceModel model = vel::VoiceModel::asr) {
        // Turns a throw into text, so a test can compare the message directly instead of catching
        // it.
        try {
            install(model);
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }

    fs::path modelFolder() const { return vel::VoiceRuntime::modelFolder(vel::VoiceModel::asr); }

    voicetest::VoiceEnvironment environment;
    fakehub::FakeHub hub;
    quarntest::TempDir work;
    std::vector<Report> reports;

  private:
    // Drops the old scope before reading the current context; otherwise the copy would be taken
    // from the fixture's own earlier binding rather than from the context around it. All stored
    // entries are then applied again, so after SetUp() and bindPin() the new scope carries three:
    // hub address, free space and pin.
    void rebind() {
        scope_.reset();
        quarn::TaskContext context = quarn::TaskContext::current();
        for (const auto& [key, value] : locals_)
            context.locals[key] = value;
        scope_.emplace(std::move(context));
    }

    // The values have different types, so they are held as pointers to const void; each shared_ptr
    // still destroys its value as the type it was made with.
    std::map<const void*, std::shared_ptr<const void>> locals_;
    // Holds the binding now in force. It is optional so that it can be ended and replaced in the
    // middle of a test.
    std::optional<quarn::TaskContextScope> scope_;
    // nullopt marks a variable that was not set, which TearDown() must unset rather than set to an
    // empty text.
    std::map<std::string, std::optional<std::string>> savedSources_;
};

} // namespace voiceinstalltest
