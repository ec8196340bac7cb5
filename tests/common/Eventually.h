#pragma once

#include <chrono>
#include <thread>

namespace quarntest {

// Polls `condition` until it holds; false once `limit` passed without it. A test waits for the state another
// thread or process brings about, never for a spell of time: the limit is far beyond any loaded machine and
// only ends a test that would otherwise hang. A template, without allocation, so a forked child may use it.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::duration<double> limit = std::chrono::minutes(1)) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace quarntest
