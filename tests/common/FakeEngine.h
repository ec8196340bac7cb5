#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <vector>

#include "QuarnAI/Engines/TextEngine.h"

namespace quarntest {

// A TextEngine that plays scripted turns, for flow tests. Each call (stream or generate) takes the next
// turn; the last turn repeats. Requests are recorded. Thread-safe.
class FakeEngine : public quarn::TextEngine {
  public:
    struct Turn {
        // stream: handed out in order. generate: the deltas are the answer's JSON text in pieces and the
        // done event's usage is returned.
        std::vector<quarn::TextEvent> events;
        // Thrown after the events when set.
        std::exception_ptr error;
        // When valid, the turn waits for it after its request is recorded: a test sees the run mid-call.
        std::shared_future<void> gate;
    };

    explicit FakeEngine(std::vector<Turn> turns = {}) : turns_(turns.begin(), turns.end()) {}

    // A turn of text pieces followed by a done event with `usage`.
    static Turn answer(const std::vector<std::string>& pieces, quarn::Usage usage = {});

    quarn::EngineLabel engineLabel{"fake", "Fake engine", "scripted", quarn::EngineLabel::Kind::ollama};
    bool vision = false;
    bool tools = false;
    int64_t budget = 1'000'000;

    quarn::EngineLabel label() const override { return engineLabel; }
    bool supportsVision() const override { return vision; }
    bool supportsTools() const override { return tools; }
    int64_t inputBudget() const override { return budget; }

    void stream(const quarn::TextRequest& request, const EventHandler& onEvent,
                const quarn::CancelToken& token) const override;
    std::pair<quarn::JSONValue, quarn::Usage> generateValue(const quarn::TextRequest& request,
                                                            const quarn::OutputSchema& schema,
                                                            const PartialHandler& onPartial,
                                                            const quarn::CancelToken& token) const override;

    void addTurn(Turn turn);
    std::vector<quarn::TextRequest> requests() const;

  private:
    Turn nextTurn(const quarn::TextRequest& request) const;

    mutable std::mutex lock_;
    mutable std::deque<Turn> turns_;
    mutable std::vector<quarn::TextRequest> requests_;
};

} // namespace quarntest
