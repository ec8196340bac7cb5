/*
 * Drives the render and capture callbacks in fixed blocks without any sound hardware, noting only
 * the peak and the frame count of what was rendered. Each clocked stream has its own thread, paced
 * by run; a manual output has none and is rendered by the caller of advance. Starting a stream
 * first stops and joins its old thread, with the control mutex held throughout. A callback must
 * not stop its own stream, since the stop waits for the thread or the mutex that the callback runs
 * under.
 */
#include "QuarnAI/AudioEngine/NullAudioDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "QuarnAI/Audio/AudioKit.h"

namespace quarn {

NullAudioDevice::NullAudioDevice(Options options) : options_(std::move(options)) {
    // Negated so that NaN is caught as well; run divides by the speed, so it must stay above zero.
    if (!(options_.speed >= 1e-3)) options_.speed = 1e-3;
    // Converted once here, so the capture thread can read the float channels directly.
    if (options_.input) options_.input = AudioKit::float32(*options_.input);
}

NullAudioDevice::~NullAudioDevice() {
    // The threads use this object's members, so both are joined before those go away.
    stopStream(output_);
    stopStream(input_);
}

AudioFormat NullAudioDevice::inputFormat() const {
    if (!options_.input) return AudioFormat{AudioFormat::CommonFormat::float32, 0, 1, false};
    auto format = options_.input->format();
    return AudioFormat{AudioFormat::CommonFormat::float32, format.sampleRate, format.channels, false};
}

void NullAudioDevice::run(ClockedStream& stream, double sampleRate, const std::function<void()>& block) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    uint64_t frames = 0;
    std::unique_lock lock(stream.lock);
    while (!stream.stopping) {
        // Released while the block runs, so a stop can set the flag meanwhile; it is tested again
        // before the next block.
        lock.unlock();
        block();
        lock.lock();
        // The first block runs at once. After three blocks at rate 48000 and speed 2, the next is
        // due 1536 / 48000 / 2 = 0.016 seconds after the start.
        frames += blockFrames;
        // Due times come from the start, so waking late never makes the stream drift.
        auto due = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(double(frames) / sampleRate / options_.speed));
        stream.wake.wait_until(lock, due, [&] { return stream.stopping; });
    }
}

void NullAudioDevice::stopStream(ClockedStream& stream) {
    std::lock_guard control(stream.control);
    stopHeldStream(stream);
}

void NullAudioDevice::stopHeldStream(ClockedStream& stream) {
    {
        std::lock_guard lock(stream.lock);
        stream.stopping = true;
    }
    stream.wake.notify_all();
    if (stream.thread.joinable()) stream.thread.join();
    std::lock_guard lock(stream.lock);
    // Reset only after the join: the old thread has seen the flag, and the next one does not begin
    // already stopped.
    stream.stopping = false;
}

void NullAudioDevice::renderBlock(const Render& render, uint32_t channels, std::vector<float>& out) {
    out.assign(size_t{blockFrames} * channels, 0.0f);
    render(out.data(), blockFrames);
    float peak = 0;
    for (float sample : out)
        peak = std::max(peak, std::fabs(sample));
    // A separate load and store is enough, because output blocks are rendered by one thread at a
    // time.
    if (peak > peak_.load()) peak_.store(peak);
    rendered_ += blockFrames;
}

void NullAudioDevice::startOutput(double sampleRate, uint32_t channels, Render render) {
    if (!(sampleRate >= 1)) sampleRate = 48000;
    channels = std::max<uint32_t>(channels, 1);
    if (options_.manual) {
        std::lock_guard lock(manualLock_);
        manualRender_ = std::move(render);
        manualChannels_ = channels;
        return;
    }
    std::lock_guard control(output_.control);
    // Must come before the assignment below: assigning to a std::thread that is still joinable
    // terminates the program.
    stopHeldStream(output_);
    output_.thread = std::thread([this, sampleRate, channels, render = std::move(render)] {
        std::vector<float> out;
        run(output_, sampleRate, [&] { renderBlock(render, channels, out); });
    });
}

void NullAudioDevice::stopOutput() {
    if (options_.manual) {
        std::lock_guard lock(manualLock_);
        manualRender_ = nullptr;
        return;
    }
    stopStream(output_);
}

uint64_t NullAudioDevice::advance(uint64_t frames) {
    uint64_t done = 0;
    std::vector<float> out;
    while (done < frames) {
        // Taken anew for each block, so a stop from another thread can end the loop early. Only
        // whole blocks are rendered: asking for 1000 frames gives 1024.
        std::lock_guard lock(manualLock_);
        if (!manualRender_) break;
        renderBlock(manualRender_, manualChannels_, out);
        done += blockFrames;
    }
    return done;
}

void NullAudioDevice::startInput(Capture capture) {
    std::lock_guard control(input_.control);
    stopHeldStream(input_);
    auto format = inputFormat();
    if (format.sampleRate <= 0) return;
    input_.thread = std::thread([this, format, capture = std::move(capture)] {
        std::vector<float> in(size_t{blockFrames} * format.channels);
        uint32_t position = 0;
        const auto& signal = *options_.input;
        run(input_, format.sampleRate, [&] {
            std::fill(in.begin(), in.end(), 0.0f);
            // A signal of 700 frames fills the first block, then 188 frames of the second; the
            // other 324 and all later blocks stay zero.
            for (uint32_t frame = 0; frame < blockFrames && position < signal.frameLength();
                 ++frame, ++position) {
                for (uint32_t channel = 0; channel < format.channels; ++channel)
                    in[size_t{frame} * format.channels + channel] = signal.floatChannel(channel)[position];
            }
            capture(in.data(), blockFrames);
        });
    });
}

void NullAudioDevice::stopInput() {
    stopStream(input_);
}

} // namespace quarn
