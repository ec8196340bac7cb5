#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuarnAI/Planning/ModelPlan.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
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

// Something the persisted state has to tell the person using it.
struct StateNotice {
    enum class Kind {
        // A state file that did not decode was moved aside; its records are gone from the state.
        setAside,
        // A change could not be saved.
        unsaved,
    };
    Kind kind = Kind::setAside;
    // The state file.
    std::filesystem::path file{};
    // Where a spoiled file was kept (setAside).
    std::filesystem::path keptAs{};
    // Why the save failed, naming the file (unsaved).
    std::string cause{};

    // In the words of the command-line tools: "…/state.json: 상태 파일을 읽을 수 없어 ….bad-…에 옮겨 두었다 —
    // …" or "상태를 저장하지 못했다: …".
    std::string text() const;

    bool operator==(const StateNotice&) const = default;
};

// A change of the persisted state that did not reach its file: "상태를 저장하지 못했다: " and the cause,
// which names the file.
class StateSaveError : public quarn::QuarnError {
  public:
    explicit StateSaveError(std::string cause);
    std::string cause;
};

// The persisted state in state.json, shared by every process of the data folder (the window, dravikctl
// runs and preparations). Each change is one read-modify-write of the file under an flock on the lock file
// beside it (state.json.lock): the file is read again, the change applied to what it holds and the result
// written atomically, so a change never drops what another process wrote meanwhile. The changes are made in
// order on a background task, so no caller waits for the disk or for another process; each returns that
// change's task, which fails with StateSaveError when the state could not be saved. A file that exists but
// does not decode is moved aside as state.json.bad-<stamp> by the change that finds it, and the `setAside`
// callback hears of it. Any thread.
class StateStore {
  public:
    // Told on the writer's task of each spoiled file this store moved aside.
    using SetAside = std::function<void(const StateNotice& notice)>;

    // Reads the file (without the lock: it is only ever replaced whole); a missing, unreadable or
    // undecodable one gives the empty state. Never writes.
    explicit StateStore(std::filesystem::path url = AppPaths::state(), SetAside setAside = {});
    // Waits for the changes it holds, at most `quitFlushLimit`.
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    const std::filesystem::path url;
    // The lock file beside the state file.
    std::filesystem::path lockURL() const;

    // The state as this process last read or wrote it, with the changes still on their way applied; a
    // change that fails is taken back.
    VelState state() const;
    std::optional<VelState::Made> made(const std::string& resource) const;

    // Stores a record of `resource` (the version, now, the detail), replacing any earlier one.
    quarn::Task<void> markMade(const std::string& resource, std::string version,
                               std::optional<std::string> detail = {});
    quarn::Task<void> forget(const std::string& resource);
    quarn::Task<void> setPlan(quarn::ModelPlan plan);
    // Folds a measured rate into the stored one: the first one is taken as it is, later ones as half the
    // stored plus half the new rate. Rates that are not finite or not above 0 are ignored: the task is
    // finished and nothing is written.
    quarn::Task<void> recordDownloadRate(double bytesPerSecond);

    // Waits until every change so far has reached the disk (or failed).
    void flush(const quarn::CancelToken& token = quarn::CancelToken::current()) const;
    // The same, waiting at most `limit`; false when the changes had not all ended by then.
    bool flush(std::chrono::duration<double> limit) const noexcept;

    // The longest a quit, or a store being destroyed, waits for its changes.
    static constexpr std::chrono::seconds quitFlushLimit{2};

    // The largest state file read.
    static constexpr size_t maxFileBytes = 4 * 1024 * 1024;

  private:
    using Change = std::function<void(VelState&)>;
    quarn::Task<void> change(Change change);

    struct Writer;
    std::shared_ptr<Writer> writer_;
};

} // namespace vel
