/*
 * Plays prepared answers in place of a language model and records what was asked. Both
 * streamResponse overloads pack their arguments into a Call and hand it to run, which gets a turn
 * and a record index from play, then delivers snapshots, waits for cancellation or throws. A
 * session keeps a reference to its backend, so the backend must outlive it. Turns, calls and the
 * session count are shared by the backend's sessions under one lock.
 */
#include "common/ScriptedBackend.h"

#include <condition_variable>

namespace quarntest {

class ScriptedBackend::Session final : public quarn::LanguageModelSession {
  public:
    Session(const ScriptedBackend& backend, std::string instructions)
        : backend_(backend), instructions_(std::move(instructions)) {}

    void streamResponse(const std::string& prompt, const quarn::GenerationOptions& options,
                        const SnapshotHandler& onSnapshot, const quarn::CancelToken& token) override {
        run(Call{instructions_, prompt, options, std::nullopt, false, false}, onSnapshot, token);
    }

    void streamResponse(const std::string& prompt, const quarn::GenerationSchema& schema,
                        bool includeSchemaInPrompt, const quarn::GenerationOptions& options,
                        const SnapshotHandler& onSnapshot, const quarn::CancelToken& token) override {
        run(Call{instructions_, prompt, options, schema, includeSchemaInPrompt, false}, onSnapshot, token);
    }

  private:
    void run(Call call, const SnapshotHandler& onSnapshot, const quarn::CancelToken& token) {
        // The lock is released once play returns, so onSnapshot may call back into the backend,
        // for example calls(), without a deadlock.
        auto [turn, index] = backend_.play(std::move(call));
        for (const auto& snapshot : turn.snapshots) {
            if (token.isCancelled()) {
                backend_.markCancelled(index);
                throw quarn::CancellationError();
            }
            onSnapshot(snapshot);
        }
        if (turn.waitForCancel) {
            std::mutex mutex;
            std::condition_variable_any cancelled;
            std::unique_lock hold(mutex);
            // The predicate stays false, so a spurious wakeup goes back to waiting and only a stop
            // request ends the wait, at once if it was already made. Nothing notifies this
            // condition variable, which is why it and the mutex can be local.
            cancelled.wait(hold, token.stopToken(), [] { return false; });
            backend_.markCancelled(index);
            throw quarn::CancellationError();
        }
        // A turn with waitForCancel set throws above, so its error is not used.
        if (turn.error) std::rethrow_exception(turn.error);
    }

    const ScriptedBackend& backend_;
    std::string instructions_;
};

ScriptedBackend::ScriptedBackend(std::vector<Turn> turns) : turns_(turns.begin(), turns.end()) {}

ScriptedBackend::Turn ScriptedBackend::growing(const std::vector<std::string>& pieces) {
    Turn turn;
    std::string text;
    for (const auto& piece : pieces) {
        // The pieces "a", "b" give the snapshots "a", "ab".
        text += piece;
        turn.snapshots.push_back(text);
    }
    return turn;
}

bool ScriptedBackend::supportsLocale(std::string_view locale) const {
    return locales.find(locale) != locales.end();
}

std::unique_ptr<quarn::LanguageModelSession>
ScriptedBackend::makeSession(const std::string& instructions) const {
    std::lock_guard guard(lock_);
    ++sessions_;
    return std::make_unique<Session>(*this, instructions);
}

void ScriptedBackend::addTurn(Turn turn) {
    std::lock_guard guard(lock_);
    // The last turn stays queued after it is played, so a turn added later follows one more
    // repeat: with A played alone and B added, the next calls get A, then B.
    turns_.push_back(std::move(turn));
}

size_t ScriptedBackend::sessionCount() const {
    std::lock_guard guard(lock_);
    return sessions_;
}

std::vector<ScriptedBackend::Call> ScriptedBackend::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::pair<ScriptedBackend::Turn, size_t> ScriptedBackend::play(Call call) const {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
    Turn turn;
    // Turns A, B answer three calls with A, B, B. With no turns the default Turn is used: no
    // snapshots and a normal return.
    if (!turns_.empty()) {
        turn = turns_.front();
        if (turns_.size() > 1) turns_.pop_front();
    }
    // Calls are only appended, so this index keeps naming the same call for markCancelled.
    return {std::move(turn), calls_.size() - 1};
}

void ScriptedBackend::markCancelled(size_t call) const {
    std::lock_guard guard(lock_);
    calls_[call].cancelled = true;
}

} // namespace quarntest
