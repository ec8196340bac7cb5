/*
 * Plays scripted turns in place of a model. Both entry points take their turn through one locked
 * step that also records the request, then wait for the gate, replay the events and throw the
 * scripted error last. Streaming forwards the events, while generation gathers the deltas and
 * parses them as JSON.
 */
#include "common/FakeEngine.h"

#include "QuarnSupport/QuarnError.h"

namespace quarntest {

FakeEngine::Turn FakeEngine::answer(const std::vector<std::string>& pieces, quarn::Usage usage) {
    Turn turn;
    for (const auto& piece : pieces)
        turn.events.push_back(quarn::TextEvent::delta(piece));
    turn.events.push_back(quarn::TextEvent::done(usage));
    return turn;
}

void FakeEngine::addTurn(Turn turn) {
    std::lock_guard guard(lock_);
    turns_.push_back(std::move(turn));
}

std::vector<quarn::TextRequest> FakeEngine::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

FakeEngine::Turn FakeEngine::nextTurn(const quarn::TextRequest& request) const {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    if (turns_.empty()) return answer({});
    // Copied, so the events play without the lock held. With turns A and B, calls get A, B, B; a
    // turn C added then comes after one more B, which is still in the queue.
    Turn turn = turns_.front();
    if (turns_.size() > 1) turns_.pop_front();
    return turn;
}

void FakeEngine::stream(const quarn::TextRequest& request, const EventHandler& onEvent,
                        const quarn::CancelToken& token) const {
    Turn turn = nextTurn(request);
    // The wait ignores the token: a cancellation is noticed only once the gate opens.
    if (turn.gate.valid()) turn.gate.wait();
    for (const auto& event : turn.events) {
        token.throwIfCancelled();
        onEvent(event);
    }
    if (turn.error) std::rethrow_exception(turn.error);
}

std::pair<quarn::JSONValue, quarn::Usage> FakeEngine::generateValue(const quarn::TextRequest& request,
                                                                    const quarn::OutputSchema& schema,
                                                                    const PartialHandler& onPartial,
                                                                    const quarn::CancelToken& token) const {
    Turn turn = nextTurn(request);
    if (turn.gate.valid()) turn.gate.wait();
    std::string text;
    quarn::Usage usage;
    for (const auto& event : turn.events) {
        token.throwIfCancelled();
        if (const auto* piece = event.deltaText()) {
            text += *piece;
            // The handler gets the whole text so far, not the newest piece.
            if (onPartial) onPartial(text);
        } else if (const auto* done = event.doneUsage()) {
            usage = *done;
        }
    }
    // Comes before parsing, so a scripted error wins over JSON left incomplete.
    if (turn.error) std::rethrow_exception(turn.error);
    auto parsed = quarn::JSONValue::parse(text);
    if (!parsed) throw quarn::QuarnError("FakeEngine: the answer is not JSON");
    return {std::move(*parsed), usage};
}

} // namespace quarntest
