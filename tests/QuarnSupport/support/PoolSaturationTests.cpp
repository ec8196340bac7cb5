#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "QuarnSupport/Channel.h"
#include "QuarnSupport/SingleFlight.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/TaskGroup.h"

using namespace quarn;
using namespace std::chrono_literals;

namespace {

// Runs `parents` parent tasks on `pool`, each waiting in its own way for work that needs the pool too,
// and waits (real time, generously) for all of them.
bool allParentsFinish(WorkerPool& pool, int parents, const std::function<int(int)>& parent) {
    std::vector<Task<int>> started;
    for (int index = 0; index < parents; ++index)
        started.push_back(Task<int>::run(
            TaskContext::forChild(), [&parent, index] { return parent(index); }, pool));
    auto all = std::async(std::launch::async, [&] {
        int sum = 0;
        for (auto& task : started)
            sum += task.get(CancelToken::never());
        return sum;
    });
    return all.wait_for(60s) == std::future_status::ready;
}

} // namespace

TEST(PoolSaturation, ParentsWaitingOnChildrenAllFinish) {
    // Every thread a parent waiting on a child that has not started: the waiter runs the child itself.
    WorkerPool pool(4);
    EXPECT_TRUE(allParentsFinish(pool, 100, [](int index) {
        auto child = spawn([index] {
            sleepFor(10ms);
            return index;
        });
        return child.get();
    }));
}

TEST(PoolSaturation, ReadersOfProducedStreamsAllFinish) {
    // A stream's producer cannot run on its reader's thread; the waiting reader frees its place instead.
    WorkerPool pool(2);
    EXPECT_TRUE(allParentsFinish(pool, 6, [](int index) {
        auto numbers = Channel<int>::produce([](const Channel<int>::Sender& out) {
            for (int value = 0; value < 50; ++value)
                out.send(value);
        });
        int sum = 0;
        for (int value : numbers)
            sum += value;
        return sum + index;
    }));
}

TEST(PoolSaturation, GroupsAndSharedWorkAllFinish) {
    WorkerPool pool(3);
    SingleFlight<int, int> flight;
    EXPECT_TRUE(allParentsFinish(pool, 30, [&flight](int index) {
        std::atomic<int> ran{0};
        {
            TaskGroup group(2);
            for (int work = 0; work < 4; ++work)
                group.add([&ran] {
                    sleepFor(2ms);
                    ++ran;
                });
            group.waitAll();
        }
        return ran + flight.run(index % 3, [] {
            sleepFor(5ms);
            return 1;
        });
    }));
}
