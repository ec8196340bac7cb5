/*
 * Keeps all samples in one zeroed byte vector, cut into equal blocks laid end to end. The
 * constructor fixes the size, and the accessors hand out views into that vector, so a view must
 * not outlive its buffer. The float view is built on the byte view and inherits its range check.
 */
#include "QuarnAI/Audio/PcmBuffer.h"

#include <algorithm>
#include <limits>

#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

// 2 GiB of samples: more than any recording the system handles, less than a hostile header asks for.
constexpr size_t maxBufferBytes = size_t{1} << 31;

} // namespace

PcmBuffer::PcmBuffer(AudioFormat format, uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    // Must come first: zero channels would make perFrame zero and the next check divide by it.
    if (format_.channels == 0) throw QuarnError("오디오 채널 수가 0이다");
    size_t perFrame = format_.bytesPerSample() * format_.channels;
    // Dividing the limit avoids overflow in the product; at 8 bytes per frame it allows 268435456
    // frames.
    if (frameCapacity_ > maxBufferBytes / perFrame) throw QuarnError("오디오가 너무 길다");
    storage_.resize(perFrame * frameCapacity_);
}

void PcmBuffer::setFrameLength(uint32_t frames) {
    frameLength_ = std::min(frames, frameCapacity_);
}

size_t PcmBuffer::blockBytes() const {
    // For 100 stereo frames of 4-byte samples, non-interleaved blocks hold 400 bytes each and the
    // interleaved one 800.
    size_t samples = size_t{frameCapacity_} * (format_.interleaved ? format_.channels : 1);
    return samples * format_.bytesPerSample();
}

std::span<std::byte> PcmBuffer::bytes(uint32_t block) {
    if (block >= blockCount()) return {};
    return std::span<std::byte>(storage_).subspan(block * blockBytes(), blockBytes());
}

std::span<const std::byte> PcmBuffer::bytes(uint32_t block) const {
    if (block >= blockCount()) return {};
    return std::span<const std::byte>(storage_).subspan(block * blockBytes(), blockBytes());
}

std::span<float> PcmBuffer::floatChannel(uint32_t channel) {
    if (!format_.isFloat32NonInterleaved()) return {};
    auto block = bytes(channel);
    return {reinterpret_cast<float*>(block.data()), block.size() / sizeof(float)};
}

std::span<const float> PcmBuffer::floatChannel(uint32_t channel) const {
    if (!format_.isFloat32NonInterleaved()) return {};
    auto block = bytes(channel);
    return {reinterpret_cast<const float*>(block.data()), block.size() / sizeof(float)};
}

} // namespace quarn
