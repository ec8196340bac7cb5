#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "QuarnSupport/Channel.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/TaskGroup.h"

using namespace quarn;
using namespace std::chrono_literals;

TEST(Channel, DroppingTheConsumerStopsTheProducer) {
    std::promise<bool> stopped;
    {
        auto channel = Channel<int>::produce([&](const Channel<int>::Sender& out) {
            try {
                for (int i = 0;; ++i) {
                    out.send(i);
                    sleepFor(60s);
                }
            } catch (const CancellationError&) {
                stopped.set_value(out.token().isCancelled());
                throw;
            }
        });
        EXPECT_EQ(channel.next(), 0);
    }
    auto result = stopped.get_future();
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST(Channel, CancelRefusesFurtherValuesAndCancelsTheProducerToken) {
    Channel<int> channel;
    auto sender = channel.sender();
    EXPECT_TRUE(sender.send(1));
    channel.cancel();
    EXPECT_TRUE(channel.producerToken().isCancelled());
    EXPECT_FALSE(sender.send(2));
    EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(Channel, FinishingWithAnErrorReachesTheConsumerAfterTheValues) {
    auto channel = Channel<std::string>::produce([](const Channel<std::string>::Sender& out) {
        out.send("a");
        out.send("b");
        throw QuarnError("Ollama 오류: 모델 없음");
    });
    EXPECT_EQ(channel.next(), "a");
    EXPECT_EQ(channel.next(), "b");
    try {
        channel.next();
        FAIL() << "expected the producer's error";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "Ollama 오류: 모델 없음");
    }
    EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(Channel, OnlyTheFirstFinishCounts) {
    Channel<int> channel;
    channel.send(1);
    channel.finish();
    channel.finish(std::make_exception_ptr(QuarnError("늦은 오류")));
    EXPECT_FALSE(channel.send(2));
    EXPECT_EQ(channel.next(), 1);
    EXPECT_EQ(channel.next(), std::nullopt);
    EXPECT_FALSE(channel.producerToken().isCancelled());
}

TEST(Channel, KeepsEachProducersOrder) {
    constexpr int producers = 4;
    constexpr int perProducer = 2000;
    Channel<std::pair<int, int>> channel;
    {
        TaskGroup group;
        for (int p = 0; p < producers; ++p) {
            group.add([sender = channel.sender(), p] {
                for (int i = 0; i < perProducer; ++i)
                    sender.send({p, i});
            });
        }
        group.waitAll();
    }
    channel.finish();

    std::map<int, int> nextExpected;
    int total = 0;
    for (auto& [producer, sequence] : channel) {
        ASSERT_EQ(sequence, nextExpected[producer]) << "producer " << producer;
        ++nextExpected[producer];
        ++total;
    }
    EXPECT_EQ(total, producers * perProducer);
}

TEST(Channel, CancellingTheReadersTaskCancelsTheChannel) {
    TaskContext reader;
    TaskContextScope scope(reader);
    Channel<int> channel;
    std::jthread canceller([token = reader.token] { token.cancel(); });
    EXPECT_THROW(channel.next(), CancellationError);
    EXPECT_TRUE(channel.producerToken().isCancelled());
    EXPECT_FALSE(channel.send(1));
}

TEST(Channel, FullChannelStallsItsProducerUntilTheReaderCatchesUp) {
    std::atomic<int> sent{0};
    auto numbers = Channel<int>::produce(
        [&](const Channel<int>::Sender& out) {
            for (int value = 0; value < 1000; ++value) {
                if (!out.send(value)) return;
                ++sent;
            }
        },
        {16, ChannelOptions::Overflow::wait});
    // The reader stalls: the producer fills the channel and waits.
    while (sent < 16)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent, 16);
    int expected = 0;
    for (int value : numbers)
        ASSERT_EQ(value, expected++);
    EXPECT_EQ(expected, 1000);
}

TEST(Channel, DropOldestKeepsTheLatestValues) {
    Channel<int> progress(CancelToken::current().child(), {3, ChannelOptions::Overflow::dropOldest});
    for (int value = 1; value <= 10; ++value)
        EXPECT_TRUE(progress.send(value));
    progress.finish();
    std::vector<int> seen;
    for (int value : progress)
        seen.push_back(value);
    EXPECT_EQ(seen, (std::vector<int>{8, 9, 10}));
}

TEST(Channel, ReaderGoingAwayReleasesAWaitingProducer) {
    std::promise<bool> refused;
    {
        auto numbers = Channel<int>::produce(
            [&](const Channel<int>::Sender& out) {
                int value = 0;
                while (out.send(value++)) {
                }
                refused.set_value(true);
            },
            {4, ChannelOptions::Overflow::wait});
        EXPECT_EQ(numbers.next(), 0);
    }
    auto result = refused.get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
}
