/*
 * Reduces audio to one channel and brings it to a wanted sample rate. A buffer is turned into
 * floats, has its channels averaged and, only when the rate changes and there are frames, goes
 * through libsamplerate. Sample arrays are wrapped in a buffer to take the same path, with linear
 * interpolation when that path yields null. An exception, such as a library that cannot be loaded,
 * reaches the caller instead of starting that fallback.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Audio/AudioKitDetail.h"
#include "QuarnAI/Audio/SamplerateLibrary.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

// Speech for recognizers and players: the fastest band-limited filter (97 dB) is plenty and twice as fast
// as the medium one.
constexpr int converterQuality = SRC_SINC_FASTEST;

// The rate-scaled length plus headroom, as the output of one conversion; nullopt beyond 32 bits.
std::optional<uint32_t> outputCapacity(double ratio, uint32_t frames) {
    // 1000 frames at ratio 2 give 2000 + 1024 = 3024.
    double capacity = ratio * frames + 1024;
    // Checked before the cast, since converting an out-of-range double to uint32_t is undefined.
    if (!std::isfinite(capacity) || capacity > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(capacity);
}

// The average of the channels of a Float32 non-interleaved buffer.
std::vector<float> downmix(const PcmBuffer& buffer) {
    uint32_t frames = buffer.frameLength();
    uint32_t channels = buffer.format().channels;
    // floatChannel spans the whole capacity, so only the first frameLength samples are taken.
    std::vector<float> mono(buffer.floatChannel(0).begin(), buffer.floatChannel(0).begin() + frames);
    if (channels == 1) return mono;
    for (uint32_t channel = 1; channel < channels; ++channel) {
        auto data = buffer.floatChannel(channel);
        for (uint32_t frame = 0; frame < frames; ++frame)
            mono[frame] += data[frame];
    }
    // Scaling once after summing gives the mean: 0.5 and 0.25 add up to 0.75, times 1/2 is 0.375.
    float scale = 1.0F / static_cast<float>(channels);
    for (float& sample : mono)
        sample *= scale;
    return mono;
}

// libsamplerate over the whole signal in one call; nullopt when it fails. Throws when it cannot be loaded.
std::optional<std::vector<float>> convertRate(const std::vector<float>& input, double from, double to,
                                              uint32_t capacity) {
    const auto& library = SamplerateLibrary::get();
    double ratio = to / from;
    // A ratio libsamplerate does not support ends as null from convert, which sends resample to
    // linear interpolation.
    if (!library.src_is_valid_ratio(ratio)) return std::nullopt;
    std::vector<float> output(capacity);
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = static_cast<long>(input.size());
    data.data_out = output.data();
    data.output_frames = static_cast<long>(output.size());
    data.src_ratio = ratio;
    data.end_of_input = 1;
    if (library.src_simple(&data, converterQuality, 1) != 0) return std::nullopt;
    // The buffer was sized with headroom; cutting it to the frames really produced keeps trailing
    // zeros out of the audio.
    output.resize(static_cast<size_t>(data.output_frames_gen));
    return output;
}

} // namespace

SharedPcmBuffer AudioKit::convert(const SharedPcmBuffer& buffer, std::optional<double> sampleRate) {
    if (!buffer) return nullptr;
    double sourceRate = buffer->format().sampleRate;
    double targetRate = sampleRate.value_or(sourceRate);
    auto target = format(targetRate, 1);
    if (buffer->format() == target) return buffer;
    if (!std::isfinite(sourceRate) || sourceRate <= 0 || !std::isfinite(targetRate) || targetRate <= 0)
        return nullptr;

    // Worked out before any samples are converted, so a result too long for 32 bits is refused
    // early.
    auto capacity = outputCapacity(targetRate / sourceRate, buffer->frameLength());
    if (!capacity) return nullptr;
    SharedPcmBuffer floats = buffer->format().isFloat32NonInterleaved() ? buffer : float32(*buffer);
    if (!floats) return nullptr;
    auto mono = downmix(*floats);
    if (targetRate != sourceRate && !mono.empty()) {
        auto converted = convertRate(mono, sourceRate, targetRate, *capacity);
        if (!converted) return nullptr;
        mono = std::move(*converted);
    }
    // setFrameLength clamps to the capacity and the copy below writes all of mono, so the capacity
    // must never be smaller than mono.
    auto out = std::make_shared<PcmBuffer>(target, std::max(*capacity, static_cast<uint32_t>(mono.size())));
    out->setFrameLength(static_cast<uint32_t>(mono.size()));
    std::copy(mono.begin(), mono.end(), out->floatChannel(0).begin());
    return out;
}

AudioKit::Samples AudioKit::resample(const Samples& samples, double from, double to) {
    // Equal rates or empty input return a copy before the rates are checked.
    if (from == to || samples.empty()) return samples;
    audiodetail::checkRate(from);
    audiodetail::checkRate(to);
    // Buffers count frames in 32 bits; longer arrays go directly to the interpolation.
    if (samples.size() <= std::numeric_limits<uint32_t>::max()) {
        auto converted = convert(makeBuffer({samples}, from), to);
        if (converted) return AudioKit::samples(*converted, 0);
    }
    return resampleLinear(samples, from, to);
}

AudioKit::Samples AudioKit::resampleLinear(const Samples& samples, double from, double to) {
    if (from == to || samples.empty()) return samples;
    audiodetail::checkRate(from);
    audiodetail::checkRate(to);
    size_t count = samples.size();
    // 3 samples from 8000 to 16000 give floor(16000 × 3 / 8000) = 6.
    double length = std::floor(to * static_cast<double>(count) / from);
    if (!std::isfinite(length) || length > std::numeric_limits<uint32_t>::max())
        throw QuarnError("오디오가 너무 길다");
    Samples out;
    out.reserve(static_cast<size_t>(length));
    for (size_t index = 0; index < static_cast<size_t>(length); ++index) {
        // Output index mapped back to a source position: from 8000 to 16000, index 3 falls at 1.5,
        // halfway between samples 1 and 2.
        double position = from * static_cast<double>(index) / to;
        double whole = std::floor(position);
        size_t i0 = std::min(static_cast<size_t>(whole), count - 1);
        // Past the last sample both indices stop at count - 1, so the end is held: {0, 1, 0}
        // doubled in rate becomes 0, 0.5, 1, 0.5, 0, 0.
        size_t i1 = std::min(static_cast<size_t>(whole) + 1, count - 1);
        out.push_back(samples[i0] + (samples[i1] - samples[i0]) * static_cast<float>(position - whole));
    }
    return out;
}

} // namespace quarn
