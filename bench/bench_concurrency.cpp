#include <benchmark/benchmark.h>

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
