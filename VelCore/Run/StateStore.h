#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuarnAI/Planning/ModelPlan.h"
#include "QuarnSupport/CancelToken.h"
#include "VelCore/Run/AppPaths.h"

namespace vel {

// What the application remembers between launches.
struct VelState {
    // One prepared resource.
    struct Made {
        std::string version{};
        std::chrono::system_clock::time_point at{};
        std::optional<std::string> detail{};

        bool operator==(const Made&) const = default;
    };

    std::optional<quarn::ModelPlan> plan{};
    // By the resource's identifier text ("ollama", "model:qwen3:8b", "samples:clinic-2026").
    std::map<std::string, Made> made{};
    // Smoothed download rate in bytes per second.
    std::optional<double> downloadRate{};

    bool operator==(const VelState&) const = default;

    // The file form: sorted keys, indented, dates ISO 8601 in UTC without fractions; absent values left
    // out, "made" always written.
    std::string encoded() const;
    // Absent when any part does not decode: not JSON, "made" missing, a record without "version" or "at",
    // a date in another form, a plan that does not decode. Unknown keys are ignored.
    static std::optional<VelState> decode(std::string_view text);
};

// The persisted state in state.json. Lives on the main thread; every change is saved at once. The file is
// written on a background writer, in order, so the main thread never waits for the disk; `flush` waits
// for it, and a destroyed store waits for what it holds (at most `quitFlushLimit`). A file that exists but
// does not decode is kept as state.json.bad-<stamp> before the first save
// replaces it.
class StateStore {
  public:
    explicit StateStore(std::filesystem::path url = AppPaths::state());
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // Owners may change it directly and then call save().
    VelState state;
    const std::filesystem::path url;

    // Hands the whole state to the writer. Failures to write are ignored; a later save tries again.
    void save();
    std::optional<VelState::Made> made(const std::string& resource) const;
    void markMade(const std::string& resource, std::string version, std::optional<std::string> detail = {});
    void forget(const std::string& resource);
    void setPlan(quarn::ModelPlan plan);
    // Folds a measured rate in: the first one is taken as it is, later ones as half the old plus half the
    // new rate. Rates that are not finite or not above 0 are ignored and nothing is saved.
    void recordDownloadRate(double bytesPerSecond);

    // Waits until every save so far has reached the disk (or failed).
    void flush(const quarn::CancelToken& token = quarn::CancelToken::current()) const;
    // The same, waiting at most `limit`; false when the saves had not all ended by then.
    bool flush(std::chrono::duration<double> limit) const noexcept;

    // The longest a quit, or a store being destroyed, waits for its saves.
    static constexpr std::chrono::seconds quitFlushLimit{2};

    // The largest state file read.
    static constexpr size_t maxFileBytes = 4 * 1024 * 1024;

  private:
    struct Writer;
    std::shared_ptr<Writer> writer_;
};

} // namespace vel
