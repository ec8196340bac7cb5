/*
 * Pulls sound from one player, scales it by a volume and interleaves it for the output device, and
 * cuts the device's interleaved input into fixed-size buffers for a tap. The device reaches render
 * and capture through callbacks that hold a bare this, so the destructor stops both streams first.
 * A tap has to be installed before start for the input to open. No mutex is held while a device
 * stream opens or closes, since closing can wait for a callback that needs one.
 */
#include "QuarnAI/AudioEngine/AudioEngine.h"

#include <algorithm>
#include <vector>

#include "QuarnAI/Audio/AudioKit.h"

namespace quarn {

namespace {

constexpr uint32_t outputChannelCount = 2;
constexpr double idleOutputRate = 48000;

} // namespace

AudioEngine::AudioEngine(std::shared_ptr<AudioDevice> device) : device_(std::move(device)) {}

AudioEngine::~AudioEngine() {
    stop();
}

void AudioEngine::connectPlayer(const AudioFormat& format) {
    // At least one channel, because render indexes with channels - 1, which would wrap around at
    // zero.
    player_.setFormat(AudioKit::format(format.sampleRate, std::max<uint32_t>(format.channels, 1)));
    bool reopen = false;
    {
        std::lock_guard lock(lock_);
        ++connections_;
        reopen = running_;
    }
    if (reopen) openOutput();
}

void AudioEngine::disconnectPlayer() {
    player_.setFormat(std::nullopt);
}

int AudioEngine::connectionCount() const {
    std::lock_guard lock(lock_);
    return connections_;
}

void AudioEngine::setMainMixerVolume(float volume) {
    std::lock_guard lock(lock_);
    volume_ = std::clamp(volume, 0.0f, 1.0f);
}

float AudioEngine::mainMixerVolume() const {
    std::lock_guard lock(lock_);
    return volume_;
}

void AudioEngine::openOutput() {
    auto format = player_.format();
    // A NaN rate fails the comparison too and gets the idle rate, like a missing format.
    double rate = format && format->sampleRate >= 1 ? format->sampleRate : idleOutputRate;
    device_->startOutput(rate, outputChannelCount,
                         [this](float* out, uint32_t frames) { render(out, frames, outputChannelCount); });
}

void AudioEngine::start() {
    {
        std::lock_guard lock(lock_);
        if (running_) return;
    }
    openOutput();
    bool withInput = false;
    {
        std::lock_guard inputLock(inputLock_);
        withInput = bool(inputTap_);
    }
    if (withInput) {
        auto format = device_->inputFormat();
        try {
            device_->startInput(
                [this, format](const float* in, uint32_t frames) { capture(in, frames, format); });
        } catch (...) {
            // The output is already open here; closing it leaves nothing running, and running_ is
            // still false.
            device_->stopOutput();
            throw;
        }
    }
    std::lock_guard lock(lock_);
    running_ = true;
}

void AudioEngine::stop() {
    device_->stopOutput();
    device_->stopInput();
    std::lock_guard lock(lock_);
    running_ = false;
}

bool AudioEngine::isRunning() const {
    std::lock_guard lock(lock_);
    return running_;
}

void AudioEngine::render(float* out, uint32_t frames, uint32_t outputChannels) {
    auto format = player_.format();
    float volume = mainMixerVolume();
    if (!format) return;
    // Zeroed because the player writes only the frames it has; the rest of the block stays silent.
    std::vector<std::vector<float>> channels(format->channels, std::vector<float>(frames, 0.0f));
    player_.render(channels, frames);
    // A mono player goes to every loudspeaker; more channels map one to one.
    for (uint32_t frame = 0; frame < frames; ++frame) {
        for (uint32_t channel = 0; channel < outputChannels; ++channel) {
            const auto& source = channels[std::min<uint32_t>(channel, format->channels - 1)];
            // With two channels, frame 3 of channel 1 goes to index 3 * 2 + 1 = 7.
            out[size_t{frame} * outputChannels + channel] = source[frame] * volume;
        }
    }
}

void AudioEngine::installInputTap(uint32_t bufferSize, Tap tap) {
    // The tap runs under this mutex, so this waits for a call in progress and must not be called
    // from the tap itself.
    std::lock_guard inputLock(inputLock_);
    inputTap_ = std::move(tap);
    // A size of zero would leave the loop in capture without progress.
    inputTapSize_ = std::max<uint32_t>(bufferSize, 1);
    inputBuffer_.reset();
}

void AudioEngine::removeInputTap() {
    std::lock_guard inputLock(inputLock_);
    inputTap_ = nullptr;
    inputBuffer_.reset();
}

void AudioEngine::capture(const float* in, uint32_t frames, const AudioFormat& format) {
    std::lock_guard inputLock(inputLock_);
    if (!inputTap_) return;
    uint32_t offset = 0;
    while (offset < frames) {
        if (!inputBuffer_)
            inputBuffer_ = std::make_shared<PcmBuffer>(AudioKit::format(format.sampleRate, format.channels),
                                                       inputTapSize_);
        uint32_t filled = inputBuffer_->frameLength();
        // With 4000 of 4096 frames filled, a block of 1000 puts 96 here and the remaining 904 into
        // the next buffer.
        uint32_t count = std::min(frames - offset, inputTapSize_ - filled);
        for (uint32_t channel = 0; channel < format.channels; ++channel) {
            auto target = inputBuffer_->floatChannel(channel);
            for (uint32_t frame = 0; frame < count; ++frame)
                target[filled + frame] = in[size_t{offset + frame} * format.channels + channel];
        }
        inputBuffer_->setFrameLength(filled + count);
        offset += count;
        if (inputBuffer_->frameLength() == inputTapSize_) {
            // Taken out before the call, so later frames go into a new buffer.
            SharedPcmBuffer full = std::move(inputBuffer_);
            inputBuffer_.reset();
            inputTap_(full);
        }
    }
}

} // namespace quarn
