#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "VelCore/Voice/VoiceModel.h"

namespace vel {

// The pinned versions and sizes of the voice runtime.
class VoicePin {
  public:
    VoicePin() = delete;

    struct ModelPin {
        std::string_view repo;
        std::string_view revision;
        int64_t bytes;
    };

    // Python version of the worker environment.
    static constexpr std::string_view python = "3.12";
    // Requirements installed into that environment, in install order.
    static const std::array<std::string_view, 17>& packages();
    // Bytes counted for installing the environment and its packages.
    static constexpr int64_t venvBytes = 500000000;
    // Seconds without use after which the worker drops Fish Audio Drama 3.
    static constexpr int ttsIdleSeconds = 90;

    static const ModelPin& model(VoiceModel model);
};

} // namespace vel
