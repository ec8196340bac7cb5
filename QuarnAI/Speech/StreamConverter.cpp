/*
 * Converts successive audio buffers to another channel count and sample rate. make checks the two
 * formats and creates one single-channel resampler for each target channel, or none when the rates
 * are equal. convert first brings the input to the target's channels as floats, then either copies
 * the frames or passes each channel through its own resampler. Because those resamplers carry
 * state, the buffers of one stream must come in order through the same converter.
 */
#include "QuarnAI/Speech/StreamConverter.h"

#include <algorithm>
#include <cmath>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Audio/SamplerateLibrary.h"

namespace quarn {

StreamConverter::StreamConverter(const AudioFormat& from, const AudioFormat& to)
    : from_(from), to_(to), ratio_(to.sampleRate / from.sampleRate) {}

std::unique_ptr<StreamConverter> StreamConverter::make(const AudioFormat& from, const AudioFormat& to) {
    // convert writes through floatChannel, so the target has to be Float32 with separate channels.
    if (from.channels == 0 || to.channels == 0 || !to.isFloat32NonInterleaved()) return nullptr;
    // The negated comparisons turn away NaN as well as zero and negative rates.
    if (!(from.sampleRate > 0) || !(to.sampleRate > 0)) return nullptr;
    std::unique_ptr<StreamConverter> converter(new StreamConverter(from, to));
    // An empty resamplers_ is what makes convert copy frames directly. Returning here also means
    // that equal rates never need the library.
    if (converter->ratio_ == 1) return converter;
    const auto& library = SamplerateLibrary::get();
    if (!library.src_is_valid_ratio(converter->ratio_)) return nullptr;
    for (uint32_t channel = 0; channel < to.channels; ++channel) {
        int error = 0;
        SRC_STATE* state = library.src_new(SRC_SINC_FASTEST, 1, &error);
        // Dropping the converter runs its destructor, which frees the resamplers created so far.
        if (!state) return nullptr;
        converter->resamplers_.push_back(state);
    }
    return converter;
}

StreamConverter::~StreamConverter() {
    // Resamplers exist only once the library has loaded.
    if (resamplers_.empty()) return;
    const auto& library = SamplerateLibrary::get();
    for (auto* state : resamplers_)
        library.src_delete(state);
}

bool StreamConverter::convert(const PcmBuffer& input, PcmBuffer& output) {
    if (!(input.format() == from_) || !(output.format() == to_)) return false;
    auto floats = AudioKit::float32(input);
    if (!floats) return false;
    uint32_t frames = floats->frameLength();
    uint32_t sourceChannels = floats->format().channels;

    // Channels first: a mono target averages every channel, any other maps them one to one. A sample that
    // is not finite becomes silence: it would stay in the resampler's state and spoil everything after it.
    auto finite = [](float sample) { return std::isfinite(sample) ? sample : 0.0f; };
    std::vector<std::vector<float>> mixed(to_.channels, std::vector<float>(frames, 0.0f));
    if (to_.channels == 1 && sourceChannels > 1) {
        for (uint32_t channel = 0; channel < sourceChannels; ++channel) {
            auto source = floats->floatChannel(channel);
            for (uint32_t frame = 0; frame < frames; ++frame)
                mixed[0][frame] += finite(source[frame]) / float(sourceChannels);
        }
    } else {
        for (uint32_t channel = 0; channel < to_.channels; ++channel) {
            // Target channels beyond the source repeat its last one: mono fills both sides of a
            // stereo target, and with 2 sources and 4 targets, channels 2 and 3 repeat source 1.
            auto source = floats->floatChannel(std::min(channel, sourceChannels - 1));
            std::transform(source.begin(), source.begin() + frames, mixed[channel].begin(), finite);
        }
    }

    // Input that does not fit is not kept for the next call, so the caller must size output for
    // frames × ratio_ plus some spare.
    uint32_t capacity = output.frameCapacity();
    if (resamplers_.empty()) {
        uint32_t count = std::min(frames, capacity);
        for (uint32_t channel = 0; channel < to_.channels; ++channel)
            std::copy_n(mixed[channel].begin(), count, output.floatChannel(channel).begin());
        output.setFrameLength(count);
        return true;
    }

    const auto& library = SamplerateLibrary::get();
    long produced = 0;
    for (uint32_t channel = 0; channel < to_.channels; ++channel) {
        SRC_DATA data{};
        data.data_in = mixed[channel].data();
        data.input_frames = long(frames);
        data.data_out = output.floatChannel(channel).data();
        data.output_frames = long(capacity);
        data.src_ratio = ratio_;
        // 0 says that more audio follows, so the resampler keeps its tail and joins the next
        // buffer to it without a break.
        data.end_of_input = 0;
        if (library.src_process(resamplers_[channel], &data) != 0) return false;
        // The channels share frame count, ratio and capacity, so the last channel's count holds
        // for all of them.
        produced = data.output_frames_gen;
    }
    output.setFrameLength(uint32_t(produced));
    return true;
}

} // namespace quarn
