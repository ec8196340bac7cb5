#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "QuarnSupport/MainQueue.h"
#include "common/Eventually.h"

namespace processtest {

using namespace std::chrono_literals;

using quarntest::eventually;

// Runs the queue's due jobs (posted by reading threads) until `condition` holds.
inline bool pumpUntil(quarn::ManualMainQueue& queue, const std::function<bool()>& condition,
                      std::chrono::duration<double> limit = 20s) {
    return eventually(
        [&] {
            queue.runUntilIdle();
            return condition();
        },
        limit);
}

// A shell loop that returns once the file exists (the test's way to let a child go on).
inline std::string awaitFile(const std::string& variable) {
    return "until [ -e \"" + variable + "\" ]; do sleep 0.01; done; ";
}

inline void touch(const std::filesystem::path& file) {
    std::FILE* handle = std::fopen(file.c_str(), "w");
    if (handle) std::fclose(handle);
}

} // namespace processtest
