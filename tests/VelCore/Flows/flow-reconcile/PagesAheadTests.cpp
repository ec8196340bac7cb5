// Pages read ahead on worker tasks and taken in page order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Flows/PagesAhead.h"

namespace {

TEST(PagesAhead, PagesComeInOrderWithAtMostAheadBeingRead) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<int> taken;
    // The task captures the locals by reference; get() waits for it to end before they are read or
    // destroyed.
    quarn::spawn([&] {
        // The arguments are the number of pages, the reader and how many pages may be read ahead.
        vel::PagesAhead<int> ahead(
            12,
            [&](size_t index) {
                const int now = ++running;
                int seen = most.load();
                // Raises the maximum without a lock. A failed exchange reloads seen, and the loop
                // ends once another thread has stored a value at least as large.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Later pages finish first.
                quarn::sleepFor(std::chrono::milliseconds(12 - static_cast<int>(index)));
                --running;
                return static_cast<int>(index) * 10;
            },
            3);
        for (size_t index = 0; index < 12; ++index)
            taken.push_back(ahead.take(index));
    }).get();
    std::vector<int> expected;
    for (int index = 0; index < 12; ++index)
        expected.push_back(index * 10);
    EXPECT_EQ(taken, expected);
    // The taker may read a page nobody has started yet itself.
    EXPECT_LE(most.load(), 4);
}

TEST(PagesAhead, AFailedPageFailsAtItsTurn) {
    std::vector<std::string> taken;
    std::string failure;
    quarn::spawn([&] {
        vel::PagesAhead<std::string> ahead(5, [](size_t index) {
            // The exception belongs to page index 2 and surfaces from take(2), even if a worker
            // threw it while an earlier page was being taken.
            if (index == 2) throw quarn::QuarnError("이미지를 열지 못했다: 3.jpg");
            return std::to_string(index + 1) + "쪽";
        });
        try {
            for (size_t index = 0; index < 5; ++index)
                taken.push_back(ahead.take(index));
        } catch (const quarn::QuarnError& error) {
            failure = error.what();
        }
    }).get();
    // Pages before the failed one are still delivered; the loop ends there, so later ones are not.
    EXPECT_EQ(taken, (std::vector<std::string>{"1쪽", "2쪽"}));
    EXPECT_EQ(failure, "이미지를 열지 못했다: 3.jpg");
}

TEST(PagesAhead, CancellingDropsThePagesNotStarted) {
    std::atomic<int> started{0};
    std::promise<void> firstTaken;
    auto task = quarn::spawn([&] {
        vel::PagesAhead<int> ahead(
            20,
            [&](size_t index) {
                ++started;
                return static_cast<int>(index);
            },
            2);
        (void)ahead.take(0);
        // Signalled after take(0) returned, so the cancel cannot arrive before the first page was
        // delivered.
        firstTaken.set_value();
        // Keeps the reader object alive until the cancel ends the sleep; nothing else would end
        // the task in time.
        quarn::sleepFor(std::chrono::hours(1));
    });
    firstTaken.get_future().wait();
    task.cancel();
    // The wait itself gets a token that never cancels, so the error comes from the task.
    EXPECT_THROW(task.get(quarn::CancelToken::never()), quarn::CancellationError);
    // Page 0 and the two read ahead of it.
    EXPECT_LE(started.load(), 3);
}

} // namespace
