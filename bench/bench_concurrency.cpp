#include <benchmark/benchmark.h>

#include <future>
#include <vector>

#include "QuarnSupport/Channel.h"
#include "QuarnSupport/SingleFlight.h"
#include "QuarnSupport/Task.h"

using namespace quarn;

// Values per second from one producer task to one consumer.
static void BM_ChannelThroughput(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto channel = Channel<int>::produce([count](const Channel<int>::Sender& out) {
            for (int i = 0; i < count; ++i)
                out.send(i);
        });
        long sum = 0;
        for (int value : channel)
            sum += value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ChannelThroughput)->Arg(100000)->UseRealTime();

// Starting a task on the pool and waiting for its value.
static void BM_TaskSpawnAndGet(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(spawn([] { return 1; }).get());
}
BENCHMARK(BM_TaskSpawnAndGet)->UseRealTime();

// Many tasks in flight at once, then waiting for all of them.
static void BM_TaskSpawnBatch(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<Task<int>> tasks;
    tasks.reserve(count);
    for (auto _ : state) {
        tasks.clear();
        for (int i = 0; i < count; ++i)
            tasks.push_back(spawn([i] { return i; }));
        for (auto& task : tasks)
            benchmark::DoNotOptimize(task.get());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TaskSpawnBatch)->Arg(1000)->UseRealTime();

// A single-flight call with nobody else in flight.
static void BM_SingleFlightUncontended(benchmark::State& state) {
    SingleFlight<int, int> flight;
    for (auto _ : state)
        benchmark::DoNotOptimize(flight.run(1, [] { return 1; }));
}
BENCHMARK(BM_SingleFlightUncontended)->UseRealTime();

// Eight callers joining one key's work and waiting for its value.
static void BM_SingleFlightJoin(benchmark::State& state) {
    SingleFlight<int, int> flight;
    std::vector<Task<int>> joined;
    joined.reserve(8);
    for (auto _ : state) {
        joined.clear();
        for (int caller = 0; caller < 8; ++caller)
            joined.push_back(flight.join(1, [] { return 1; }));
        for (auto& task : joined)
            benchmark::DoNotOptimize(task.get());
    }
}
BENCHMARK(BM_SingleFlightJoin)->UseRealTime();

// A task's value delivered to a main queue running on its own thread, as a screen receives it.
static void BM_ThenDelivery(benchmark::State& state) {
    ThreadMainQueue queue;
    for (auto _ : state) {
        std::promise<int> delivered;
        spawn([] { return 1; }).then(queue, [&](Outcome<int> outcome) {
            delivered.set_value(outcome.value());
        });
        benchmark::DoNotOptimize(delivered.get_future().get());
    }
}
BENCHMARK(BM_ThenDelivery)->UseRealTime();

// A stream's values delivered to a main queue, in batches as they arrive.
static void BM_ChannelReceiveOn(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ThreadMainQueue queue;
    for (auto _ : state) {
        std::promise<long> ended;
        long sum = 0;
        Subscription subscription;
        queue.sync([&] {
            auto channel = Channel<int>::produce([count](const Channel<int>::Sender& out) {
                for (int i = 0; i < count; ++i)
                    out.send(i);
            });
            subscription = channel.receiveOn(
                queue, [&](int& value) { sum += value; }, [&](std::exception_ptr) { ended.set_value(sum); });
        });
        benchmark::DoNotOptimize(ended.get_future().get());
        queue.sync([&] { subscription.cancel(); });
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ChannelReceiveOn)->Arg(100000)->UseRealTime();
