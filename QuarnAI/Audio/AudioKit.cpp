/*
 * Builds, converts and synthesizes audio held in memory, either as plain float vectors or as
 * PcmBuffers. Planar 32-bit float is the common form: new buffers are made in it, and float32
 * brings other layouts into it for code such as copy. Lengths in seconds pass through frameCount
 * and rates through checkRate, so the generators refuse impossible values before they allocate.
 * The functions keep no state between calls.
 */
#include "QuarnAI/Audio/AudioKit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <string_view>

#include "QuarnAI/Audio/AudioKitDetail.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace audiodetail {

// The finiteness test is needed for NaN and infinity, which a plain comparison with zero would not
// both stop.
void checkRate(double sampleRate) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0) throw QuarnError("오디오 샘플 레이트가 올바르지 않다");
}

// Rounds down to whole frames: 0.25 s at 11025 Hz is 2756.25 and gives 2756. The range is checked
// first because converting a double that does not fit is undefined.
uint32_t frameCount(double seconds, double sampleRate) {
    double frames = seconds * sampleRate;
    if (!std::isfinite(frames) || frames < 0 || frames > std::numeric_limits<uint32_t>::max())
        throw QuarnError("오디오 길이가 올바르지 않다");
    return static_cast<uint32_t>(frames);
}

} // namespace audiodetail

using audiodetail::checkRate;
using audiodetail::frameCount;

namespace {

// Scales integers to the range from -1 up to 1, so -32768 becomes -1.0 and 16384 becomes 0.5. The
// 32-bit case divides as double and rounds to float once at the end; floating-point samples are
// not scaled or clipped.
template <typename Sample> float toFloat(Sample sample) {
    if constexpr (std::is_same_v<Sample, int16_t>)
        return static_cast<float>(sample) / 32768.0F;
    else if constexpr (std::is_same_v<Sample, int32_t>)
        return static_cast<float>(sample / 2147483648.0);
    else
        return static_cast<float>(sample);
}

// Copies every sample of `source` (any layout) into the float channels of `target`.
template <typename Sample> void spreadSamples(const PcmBuffer& source, PcmBuffer& target) {
    const auto& format = source.format();
    uint32_t frames = source.frameLength();
    for (uint32_t channel = 0; channel < format.channels; ++channel) {
        auto out = target.floatChannel(channel);
        // Interleaved samples all lie in block 0, a stride of one whole frame apart, starting at
        // the channel's own offset. For 16-bit stereo, frame 3 of channel 1 is at byte (3 * 2 + 1)
        // * 2 = 14.
        const std::byte* block = source.bytes(format.interleaved ? 0 : channel).data();
        size_t stride = format.interleaved ? format.channels : 1;
        size_t offset = format.interleaved ? channel : 0;
        for (uint32_t frame = 0; frame < frames; ++frame) {
            Sample sample;
            // Copied bytewise because the block is raw bytes, and reading it through a Sample
            // pointer would rely on its alignment and type.
            std::memcpy(&sample, block + (frame * stride + offset) * sizeof(Sample), sizeof(Sample));
            out[frame] = toFloat(sample);
        }
    }
}

} // namespace

AudioFormat AudioKit::format(double sampleRate, uint32_t channels) {
    return AudioFormat{AudioFormat::CommonFormat::float32, sampleRate, channels, false};
}

AudioKit::Samples AudioKit::silence(double seconds, double sampleRate) {
    checkRate(sampleRate);
    return Samples(frameCount(seconds, sampleRate), 0.0F);
}

// The longest channel sets the frame length, so channels of 3 and 5 samples give 5 frames. An
// empty list gives one channel with no frames.
SharedPcmBuffer AudioKit::makeBuffer(const std::vector<Samples>& channels, double sampleRate) {
    checkRate(sampleRate);
    size_t frames = 0;
    for (const auto& channel : channels)
        frames = std::max(frames, channel.size());
    if (frames > std::numeric_limits<uint32_t>::max() ||
        channels.size() > std::numeric_limits<uint32_t>::max())
        throw QuarnError("오디오가 너무 길다");
    auto channelCount = static_cast<uint32_t>(std::max<size_t>(channels.size(), 1));
    // The capacity is at least one frame even when there are no samples; the frame length stays 0
    // then.
    auto buffer = std::make_shared<PcmBuffer>(format(sampleRate, channelCount),
                                              std::max<uint32_t>(static_cast<uint32_t>(frames), 1));
    buffer->setFrameLength(static_cast<uint32_t>(frames));
    for (size_t index = 0; index < channels.size(); ++index)
        std::copy(channels[index].begin(), channels[index].end(),
                  buffer->floatChannel(static_cast<uint32_t>(index)).begin());
    return buffer;
}

// A channel that does not exist, or a buffer without frames, gives an empty result instead of an
// error.
AudioKit::Samples AudioKit::samples(const PcmBuffer& buffer, int channel) {
    if (channel < 0 || static_cast<uint32_t>(channel) >= buffer.format().channels) return {};
    auto data = buffer.floatChannel(static_cast<uint32_t>(channel));
    if (data.empty() || buffer.frameLength() == 0) return {};
    return Samples(data.begin(), data.begin() + buffer.frameLength());
}

// Extracts one channel as a new mono buffer, or nullptr when the buffer has no such channel.
SharedPcmBuffer AudioKit::copy(const PcmBuffer& buffer, int channel) {
    if (channel < 0 || static_cast<uint32_t>(channel) >= buffer.format().channels) return nullptr;
    if (!buffer.format().isFloat32NonInterleaved()) {
        auto converted = float32(buffer);
        // Recurses at most once, since float32 returns planar floats with the same channels.
        return converted ? copy(*converted, channel) : nullptr;
    }
    uint32_t frames = buffer.frameLength();
    auto mono =
        std::make_shared<PcmBuffer>(format(buffer.format().sampleRate, 1), std::max<uint32_t>(frames, 1));
    mono->setFrameLength(frames);
    auto source = buffer.floatChannel(static_cast<uint32_t>(channel));
    std::copy(source.begin(), source.begin() + frames, mono->floatChannel(0).begin());
    return mono;
}

// Makes a new buffer even when the source is already planar float, so the result shares no samples
// with it. Returns nullptr only for a source without channels.
SharedPcmBuffer AudioKit::float32(const PcmBuffer& buffer) {
    const auto& source = buffer.format();
    if (source.channels == 0) return nullptr;
    auto target = std::make_shared<PcmBuffer>(format(source.sampleRate, source.channels),
                                              std::max<uint32_t>(buffer.frameLength(), 1));
    target->setFrameLength(buffer.frameLength());
    switch (source.commonFormat) {
    case AudioFormat::CommonFormat::float32:
        spreadSamples<float>(buffer, *target);
        break;
    case AudioFormat::CommonFormat::float64:
        spreadSamples<double>(buffer, *target);
        break;
    case AudioFormat::CommonFormat::int16:
        spreadSamples<int16_t>(buffer, *target);
        break;
    case AudioFormat::CommonFormat::int32:
        spreadSamples<int32_t>(buffer, *target);
        break;
    }
    return target;
}

// Three notes of falling pitch followed by silence. At 48000 Hz that is 3 * 26400 + 12000 = 91200
// samples, or 1.9 seconds.
AudioKit::Samples AudioKit::chime(double sampleRate) {
    checkRate(sampleRate);
    constexpr double notes[] = {783.99, 659.25, 523.25};
    uint32_t noteLength = frameCount(0.55, sampleRate);
    uint32_t tail = frameCount(0.25, sampleRate);
    Samples out;
    out.reserve(size_t{noteLength} * 3 + tail);
    for (double frequency : notes) {
        for (uint32_t index = 0; index < noteLength; ++index) {
            double t = index / sampleRate;
            // Time restarts with each note. The sine rises linearly over the first 10 ms, which
            // avoids a click, while the exponential lets it fade to about 8 percent by the end of
            // the note.
            double value = std::exp(-4.5 * t) *
                           (std::sin((2 * std::numbers::pi * frequency) * t) * std::min(t / 0.01, 1.0));
            out.push_back(static_cast<float>(value) * 0.35F);
        }
    }
    out.resize(out.size() + tail, 0.0F);
    return out;
}

// Each ring is one second of tone and 0.6 seconds of silence, so two rings at 8000 Hz take 2 *
// (8000 + 4800) = 25600 samples. Zero rings give an empty result.
AudioKit::Samples AudioKit::ringTone(int rings, double sampleRate) {
    checkRate(sampleRate);
    if (rings < 0) throw QuarnError("링 횟수가 올바르지 않다");
    uint32_t on = frameCount(1, sampleRate);
    uint32_t off = frameCount(0.6, sampleRate);
    // Computed as size_t and checked before the reserve, so an excessive ring count throws instead
    // of requesting the memory.
    size_t total = (size_t{on} + off) * static_cast<size_t>(rings);
    if (total > std::numeric_limits<uint32_t>::max()) throw QuarnError("오디오가 너무 길다");
    Samples out;
    out.reserve(total);
    for (int ring = 0; ring < rings; ++ring) {
        for (uint32_t index = 0; index < on; ++index) {
            double t = index / sampleRate;
            double tone = std::sin(2 * std::numbers::pi * 440 * t) + std::sin(2 * std::numbers::pi * 480 * t);
            // The two sines add up to at most 2, so the factor keeps the peak within 0.36. The 20
            // ms ramp softens the start of each ring.
            out.push_back(static_cast<float>(tone) * 0.18F * static_cast<float>(std::min(t / 0.02, 1.0)));
        }
        out.resize(out.size() + off, 0.0F);
    }
    return out;
}

// Only the exact value "1" mutes; an unset variable or a text such as "true" does not. The
// environment is read again on each call.
bool AudioKit::isMuted() {
    const char* value = std::getenv("VEL_MUTE");
    return value && std::string_view(value) == "1";
}

} // namespace quarn
