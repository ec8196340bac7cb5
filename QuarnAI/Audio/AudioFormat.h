#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

// How samples are laid out in a PcmBuffer.
struct AudioFormat {
    // The sample type; the numbers are the platform's common-format values.
    enum class CommonFormat { float32 = 1, float64 = 2, int16 = 3, int32 = 4 };

    CommonFormat commonFormat = CommonFormat::float32;
    double sampleRate = 0;
    uint32_t channels = 1;
    // One block with the channels' samples side by side, instead of one block per channel.
    bool interleaved = false;

    bool operator==(const AudioFormat&) const = default;

    size_t bytesPerSample() const;
    bool isFloat32NonInterleaved() const { return commonFormat == CommonFormat::float32 && !interleaved; }
};

} // namespace quarn
