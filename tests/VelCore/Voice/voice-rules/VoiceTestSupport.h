/*
 * Gives a test its own data root and a clean set of voice variables, and undoes both when the
 * object goes out of scope. Tests build it first, then change variables or create the files an
 * installer would leave, and the code under test finds them through the environment. The
 * environment belongs to the whole process, so tests using it must not run side by side in
 * threads.
 */
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "VelCore/Voice/VoiceModel.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "common/TempDir.h"

namespace voicetest {

// The voice variables and the data root of one test, put back afterwards.
class VoiceEnvironment {
  public:
    VoiceEnvironment() {
        for (const char* name : {"VEL_MEMORY_GB", "VEL_VOICE_ENGINE", "VEL_LISTEN_ENGINE", "DRAVIK_HOME",
                                 "QUARNCORE_CHILD_SANDBOX", "VEL_CHILD_SANDBOX", "HOME"}) {
            const char* value = std::getenv(name);
            // Copied before the unset, since the pointer from getenv may not outlive it. An unset
            // variable is kept apart from an empty one.
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        ::setenv("DRAVIK_HOME", home_.path().c_str(), 1);
        // HOME is saved in case a test changes it, but keeps its value meanwhile.
        if (saved_["HOME"]) ::setenv("HOME", saved_["HOME"]->c_str(), 1);
    }
    ~VoiceEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // A copy would put the variables back a second time.
    VoiceEnvironment(const VoiceEnvironment&) = delete;
    VoiceEnvironment& operator=(const VoiceEnvironment&) = delete;

    // Nothing unsets the variable. Only the names saved by the constructor are put back, so a new
    // variable has to be added to that list first.
    void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    void memoryGB(const std::string& value) { set("VEL_MEMORY_GB", value); }

    const std::filesystem::path& home() const { return home_.path(); }

    // The installer's stages, one at a time.
    void markEnvironmentReady() const { quarntest::writeFile(vel::VoiceRuntime::venvReadyMarker(), ""); }
    void makeInterpreter(bool executable = true) const {
        auto python = vel::VoiceRuntime::interpreter();
        quarntest::writeFile(python, "#!/bin/sh\n");
        // Set in both cases, because rewriting an existing file keeps its old mode.
        std::filesystem::permissions(python, executable ? std::filesystem::perms(0755)
                                                        : std::filesystem::perms(0644));
    }
    // Writes just the empty marker; no model data is needed for a model to count as complete.
    void completeModel(vel::VoiceModel model) const {
        quarntest::writeFile(vel::VoiceRuntime::completeMarker(model), "");
    }
    void install(vel::VoiceModel model) const {
        markEnvironmentReady();
        makeInterpreter();
        completeModel(model);
    }

  private:
    quarntest::TempDir home_;
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace voicetest
