#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuarnAI/Engines/LanguageModelBackend.h"

namespace quarntest {

// An on-device model that plays scripted turns, for the on-device engine's tests. Each streamed answer
// takes the next turn (the last one repeats) and every session and call is recorded. Thread-safe.
class ScriptedBackend : public quarn::LanguageModelBackend {
  public:
    struct Turn {
        // Handed to the engine in order, each the whole answer so far (JSON text for structured calls).
        std::vector<std::string> snapshots;
        // Thrown after the snapshots when set.
        std::exception_ptr error;
        // After the snapshots, wait until the call's token is cancelled and throw CancellationError.
        bool waitForCancel = false;
    };

    // One streamed answer as the engine asked for it.
    struct Call {
        std::string instructions;
        std::string prompt;
        quarn::GenerationOptions options;
        // Structured calls only.
        std::optional<quarn::GenerationSchema> schema;
        bool includeSchemaInPrompt = false;
        // True when the call ended because its token was cancelled.
        bool cancelled = false;
    };

    explicit ScriptedBackend(std::vector<Turn> turns = {});

    // A turn of snapshots that each extend the one before by the next piece.
    static Turn growing(const std::vector<std::string>& pieces);
    // A turn that fails with `error` at once.
    template <typename Error> static Turn failing(Error error) {
        return Turn{{}, std::make_exception_ptr(std::move(error)), false};
    }

    // What availability() reports, and the locales the model supports while available.
    Availability scriptedAvailability = Availability::available;
    std::set<std::string, std::less<>> locales{"ko_KR"};

    Availability availability() const override { return scriptedAvailability; }
    bool supportsLocale(std::string_view locale) const override;
    std::unique_ptr<quarn::LanguageModelSession> makeSession(const std::string& instructions) const override;

    void addTurn(Turn turn);
    // Sessions opened so far.
    size_t sessionCount() const;
    std::vector<Call> calls() const;

  private:
    class Session;
    // Records the call and gives its turn; the index identifies the call.
    std::pair<Turn, size_t> play(Call call) const;
    void markCancelled(size_t call) const;

    mutable std::mutex lock_;
    mutable std::deque<Turn> turns_;
    mutable size_t sessions_ = 0;
    mutable std::vector<Call> calls_;
};

} // namespace quarntest
