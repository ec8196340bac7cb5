#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "QuarnAI/Audio/AudioFormat.h"

namespace quarn {

// Audio samples in memory: a format, room for `frameCapacity` frames, of which the first `frameLength` are
// valid. Non-interleaved buffers keep one block per channel; interleaved ones a single block. Not shared
// between threads while it is being filled; finished buffers travel as SharedPcmBuffer and are read-only.
class PcmBuffer {
  public:
    // Zeroed samples. Throws QuarnError when the size does not fit memory (a hostile header, say).
    PcmBuffer(AudioFormat format, uint32_t frameCapacity);

    const AudioFormat& format() const { return format_; }
    uint32_t frameCapacity() const { return frameCapacity_; }
    uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(uint32_t frames);

    // Channel `channel` of a Float32 non-interleaved buffer, `frameCapacity` floats; empty for any other
    // format or a channel out of range.
    std::span<float> floatChannel(uint32_t channel);
    std::span<const float> floatChannel(uint32_t channel) const;

    // The raw bytes of block `block`: one per channel when non-interleaved, a single one (block 0) when
    // interleaved. Empty when out of range.
    std::span<std::byte> bytes(uint32_t block);
    std::span<const std::byte> bytes(uint32_t block) const;
    uint32_t blockCount() const { return format_.interleaved ? 1 : format_.channels; }

  private:
    size_t blockBytes() const;

    AudioFormat format_;
    uint32_t frameCapacity_;
    uint32_t frameLength_ = 0;
    std::vector<std::byte> storage_;
};

using SharedPcmBuffer = std::shared_ptr<const PcmBuffer>;

} // namespace quarn
