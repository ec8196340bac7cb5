#pragma once

#include <string_view>

namespace vel {

// The Python voice worker the application carries and writes into the voice folder when it is missing
// (VoiceRuntime::writeWorkerScript).
struct VoiceWorkerScript {
    VoiceWorkerScript() = delete;

    static std::string_view text();
};

} // namespace vel
