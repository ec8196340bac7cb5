/*
 * Runs work by key through SingleFlight and checks that callers who join while a key is in flight
 * share its one run, with its value or its failure, and that a finished key starts anew. Work is
 * held at a gate so that the second caller arrives while the first run is still going. The order
 * is therefore join, open the gate, then read the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SingleFlight.h"

using namespace quarn;

namespace {

TaskLocal<std::string> baseAddress;

// Work that blocks until released, counting how often it started.
struct GatedWork {
    std::atomic<int> starts = 0;
    std::promise<void> release;
    // Made from release, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::shared_future<void> gate = release.get_future().share();

    std::function<std::string()> returning(std::string value) {
        return [this, value] {
            ++starts;
            gate.wait();
            return value;
        };
    }
};

} // namespace

TEST(SingleFlight, TwoCallersShareOneRunAndTheNextCallStartsAfresh) {
    SingleFlight<std::string, std::string> flight;
    GatedWork work;
    auto first = flight.join("repo", work.returning("first"));
    auto second = flight.join("repo", work.returning("second"));
    auto other = flight.join("other", work.returning("other"));
    EXPECT_TRUE(first == second);
    EXPECT_FALSE(first == other);

    work.release.set_value();
    EXPECT_EQ(first.get(), "first");
    EXPECT_EQ(second.get(), "first");
    EXPECT_EQ(other.get(), "other");
    // Two keys make two runs; the callable handed over by the second "repo" caller was dropped
    // unstarted.
    EXPECT_EQ(work.starts, 2);
    EXPECT_EQ(flight.inFlight(), 0u);

    EXPECT_EQ(flight.run("repo", work.returning("again")), "again");
    EXPECT_EQ(work.starts, 3);
}

TEST(SingleFlight, JoinersShareTheFailure) {
    SingleFlight<int, int> flight;
    std::promise<void> release;
    auto first = flight.join(1, [gate = release.get_future().share()]() -> int {
        gate.wait();
        throw QuarnError("모델을 받지 못했어요");
    });
    auto second = flight.join(1, [] { return 0; });
    release.set_value();
    EXPECT_THROW(first.get(), QuarnError);
    EXPECT_THROW(second.get(), QuarnError);
    EXPECT_EQ(flight.inFlight(), 0u);
}

TEST(SingleFlight, CancelledJoinerStopsWaitingButTheWorkGoesOn) {
    SingleFlight<std::string, std::string> flight;
    GatedWork work;
    auto shared = flight.join("repo", work.returning("folder"));
    {
        // Cancelled before it joins, so the wait ends at once although the gate is still shut.
        TaskContext joiner;
        joiner.token.cancel();
        TaskContextScope scope(joiner);
        EXPECT_THROW(flight.run("repo", work.returning("never")), CancellationError);
    }
    EXPECT_FALSE(shared.token().isCancelled());
    EXPECT_EQ(flight.inFlight(), 1u);
    work.release.set_value();
    EXPECT_EQ(shared.get(), "folder");
    EXPECT_EQ(work.starts, 1);
}

TEST(SingleFlight, WorkKeepsTheStartersLocalsButNotItsCancellation) {
    // The caller below is cancelled too. With the default waiting, run would throw as in the test
    // above; toTheEnd lets it bring back the result.
    SingleFlight<int, std::pair<std::string, bool>> flight(
        SingleFlight<int, std::pair<std::string, bool>>::Waiting::toTheEnd);
    TaskContext caller;
    caller.token.cancel();
    TaskContextScope scope(caller);
    auto bound = baseAddress.bind("http://127.0.0.1:1");
    auto [base, cancelled] = flight.run(1, [] {
        return std::make_pair(baseAddress.get().value_or(""), CancelToken::current().isCancelled());
    });
    EXPECT_EQ(base, "http://127.0.0.1:1");
    EXPECT_FALSE(cancelled);
}
