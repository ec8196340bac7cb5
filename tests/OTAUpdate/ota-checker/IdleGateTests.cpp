/*
 * Runs the idle gate on a hand-advanced queue, so a wait of many seconds takes no real time.
 * runGate records when the probe was asked, how the wait ended and when; the tests compare these
 * with a table or look at the queue directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "OTAUpdate/UpdateIdleGate.h"
#include "QuarnSupport/MainQueue.h"

namespace {

using ota::UpdateIdleGate::Outcome;

struct GateRun {
    std::vector<double> probeTimes;
    std::optional<Outcome> outcome;
    // Stays -1 if the gate never ends, a value the virtual clock does not show in these runs.
    double endedAt = -1;
};

// Runs the gate on a virtual clock with a probe that gives `answers` in turn (the last one from then on).
GateRun runGate(double poll, double limit, std::vector<bool> answers) {
    quarn::ManualMainQueue queue;
    GateRun run;
    ota::UpdateIdleGate::wait(
        queue, std::chrono::duration<double>(poll), std::chrono::duration<double>(limit),
        [&] {
            run.probeTimes.push_back(queue.now());
            // The push above makes the size at least 1. With one answer, the third probe gives
            // min(3, 1) - 1 = 0, so that answer repeats; `answers` must not be empty.
            size_t index = std::min(run.probeTimes.size(), answers.size()) - 1;
            return bool(answers[index]);
        },
        [&](Outcome outcome) {
            run.outcome = outcome;
            run.endedAt = queue.now();
        });
    // The cap of 100 virtual seconds turns a gate that never ends into a failed comparison instead
    // of a hang.
    for (int second = 0; second < 100 && !run.outcome; ++second)
        queue.advance(1);
    return run;
}

TEST(UpdateIdleGate, EndsAtTheFirstIdleAnswerOrTheFirstBusyOneAtTheDeadline) {
    struct Case {
        const char* name;
        double poll;
        double limit;
        std::vector<bool> answers;
        Outcome outcome;
        std::vector<double> probeTimes;
    };
    // The deadline is only looked at when a probe answers: with a poll of 5 and a limit of 12, the
    // busy answer at 10 is still early, and the one at 15 ends the wait.
    const Case cases[] = {
        {"idle at once", 1, 60, {false}, Outcome::idle, {0}},
        {"busy twice, then idle", 1, 60, {true, true, false}, Outcome::idle, {0, 1, 2}},
        {"always busy", 5, 12, {true}, Outcome::timedOut, {0, 5, 10, 15}},
        {"limit zero, idle", 5, 0, {false}, Outcome::idle, {0}},
        {"limit zero, busy", 5, 0, {true}, Outcome::timedOut, {0}},
    };
    for (const auto& c : cases) {
        auto run = runGate(c.poll, c.limit, c.answers);
        EXPECT_EQ(run.outcome, c.outcome) << c.name;
        EXPECT_EQ(run.probeTimes, c.probeTimes) << c.name;
        EXPECT_EQ(run.endedAt, c.probeTimes.back()) << c.name;
    }
}

TEST(UpdateIdleGate, AnIdleAppIsNeverDelayed) {
    quarn::ManualMainQueue queue;
    std::optional<Outcome> outcome;
    ota::UpdateIdleGate::wait(
        queue, std::chrono::seconds(1), std::chrono::seconds(60), [] { return false; },
        [&](Outcome ended) { outcome = ended; });
    // The queue has not been advanced, so the outcome must have come from inside wait().
    EXPECT_EQ(outcome, Outcome::idle);
    EXPECT_EQ(queue.pending(), 0u);
}

} // namespace
