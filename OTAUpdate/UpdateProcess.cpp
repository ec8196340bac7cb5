/*
 * Runs one tool to its end for a blocked caller. The subprocess handlers append output and store
 * the exit status in a shared ToolRun, and the caller sleeps on its condition variable until the
 * status is there. Cancellation ends the tool first and throws afterwards.
 */
#include "OTAUpdate/UpdateProcess.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "QuarnSupport/Subprocess.h"
#include "QuarnSupport/Unicode.h"

namespace ota::UpdateProcess {

namespace {

// Between SIGTERM and SIGKILL when a cancelled run stops its tool.
constexpr std::chrono::seconds kToolKillGrace{3};

// Filled on the tool's watching thread, read by the waiting caller.
struct ToolRun {
    std::mutex mutex;
    std::condition_variable_any ended;
    std::string bytes;
    std::optional<int> status;
};

} // namespace

Result run(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
           const quarn::CancelToken& token) {
    token.throwIfCancelled();
    // The handlers hold their own references, so a callback that outlasts this call still has
    // valid state.
    auto state = std::make_shared<ToolRun>();
    quarn::Subprocess::Handlers handlers{
        .onOutput =
            [state](quarn::Subprocess::Stream, std::string_view chunk) {
                std::lock_guard lock(state->mutex);
                state->bytes.append(chunk);
            },
        .onExit =
            [state](int status) {
                {
                    std::lock_guard lock(state->mutex);
                    state->status = status;
                }
                state->ended.notify_all();
            },
    };
    auto process = quarn::Subprocess::launch(
        {.executable = tool, .arguments = arguments, .combineOutput = true}, std::move(handlers));

    std::unique_lock lock(state->mutex);
    auto hasEnded = [&] { return state->status.has_value(); };
    // False means cancelled with no status yet; a tool that has already ended returns its result
    // even if the token is cancelled too.
    if (!state->ended.wait(lock, token.stopToken(), hasEnded)) {
        // Both handlers need this mutex, so holding it through terminate would block them.
        lock.unlock();
        process->terminate(kToolKillGrace);
        lock.lock();
        state->ended.wait(lock, hasEnded);
        throw quarn::CancellationError(token.reason().value_or(quarn::CancelReason::cancelled));
    }
    return {*state->status, quarn::Unicode::repairUTF8(state->bytes)};
}

} // namespace ota::UpdateProcess
