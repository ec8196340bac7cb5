/*
 * Queues float buffers and copies them block by block into the arrays the engine passes to render,
 * feeding an optional tap on the way. One mutex guards the queue, format, flags and counters, the
 * other the tap and its partly filled buffer, and the two are never held together. A render copies
 * the audio, then feeds the tap, then runs the completions with neither mutex held, so a
 * completion may schedule more or stop the node. The tap runs under its mutex and must not call
 * stop, installTap or removeTap.
 */
#include "QuarnAI/AudioEngine/PlayerNode.h"

#include <algorithm>
#include <utility>

#include "QuarnAI/Audio/AudioKit.h"

namespace quarn {

void PlayerNode::scheduleBuffer(SharedPcmBuffer buffer, Completion completion) {
    // Converted before the lock is taken, so a long buffer does not hold up the render thread.
    if (buffer && !buffer->format().isFloat32NonInterleaved()) buffer = AudioKit::float32(*buffer);
    std::unique_lock lock(lock_);
    if (!buffer || buffer->frameLength() == 0) {
        // The completion may call back into the node, and the mutex is not recursive.
        lock.unlock();
        // Nothing to play counts as played at once.
        if (completion) completion();
        return;
    }
    queue_.push_back(Scheduled{std::move(buffer), 0, std::move(completion)});
}

void PlayerNode::scheduleFile(const std::filesystem::path& file, Completion completion) {
    // When the read throws, nothing is queued and the completion is not called.
    scheduleBuffer(AudioKit::read(file), std::move(completion));
}

void PlayerNode::play() {
    std::lock_guard lock(lock_);
    if (playing_) return;
    playing_ = true;
    // Resuming ends here with the clock kept; any other start begins again at zero.
    if (std::exchange(paused_, false)) return;
    rendered_ = false;
    sampleTime_ = 0;
}

void PlayerNode::pause() {
    std::lock_guard lock(lock_);
    // Without this, pausing a stopped node would set paused_, and the next play would count as a
    // resume.
    if (!playing_) return;
    playing_ = false;
    paused_ = true;
}

void PlayerNode::stop() {
    std::deque<Scheduled> flushed;
    {
        std::lock_guard lock(lock_);
        // Moved out under the lock, so the completions below run without it and can use the node.
        flushed.swap(queue_);
        playing_ = false;
        paused_ = false;
        rendered_ = false;
        sampleTime_ = 0;
    }
    {
        std::lock_guard tapLock(tapLock_);
        // Frames gathered for the tap but not yet delivered are dropped.
        tapBuffer_.reset();
    }
    for (auto& item : flushed)
        if (item.completion) item.completion();
}

bool PlayerNode::isPlaying() const {
    std::lock_guard lock(lock_);
    return playing_;
}

std::optional<int64_t> PlayerNode::sampleTime() const {
    std::lock_guard lock(lock_);
    if (!playing_ || !rendered_) return std::nullopt;
    return sampleTime_;
}

uint64_t PlayerNode::renderedFrames() const {
    std::lock_guard lock(lock_);
    return renderedFrames_;
}

void PlayerNode::installTap(uint32_t bufferSize, Tap tap) {
    std::lock_guard tapLock(tapLock_);
    tap_ = std::move(tap);
    tapSize_ = std::max<uint32_t>(bufferSize, 1);
    tapBuffer_.reset();
}

void PlayerNode::removeTap() {
    std::lock_guard tapLock(tapLock_);
    tap_ = nullptr;
    tapBuffer_.reset();
}

void PlayerNode::setFormat(std::optional<AudioFormat> format) {
    std::lock_guard lock(lock_);
    format_ = format;
}

std::optional<AudioFormat> PlayerNode::format() const {
    std::lock_guard lock(lock_);
    return format_;
}

void PlayerNode::deliverTap(bool partial) {
    if (!tapBuffer_ || tapBuffer_->frameLength() == 0) return;
    // A partly filled buffer goes out only when the caller asks for it, at the end of the queue.
    if (!partial && tapBuffer_->frameLength() < tapBuffer_->frameCapacity()) return;
    SharedPcmBuffer full = std::move(tapBuffer_);
    tapBuffer_.reset();
    if (tap_) tap_(full);
}

void PlayerNode::render(std::vector<std::vector<float>>& channels, uint32_t frames) {
    std::vector<Completion> completed;
    uint32_t outputChannels = uint32_t(channels.size());
    uint32_t written = 0;
    bool drained = false;
    double rate = 0;
    {
        std::lock_guard lock(lock_);
        if (!playing_ || !format_) return;
        rate = format_->sampleRate;
        rendered_ = true;
        while (written < frames && !queue_.empty()) {
            auto& item = queue_.front();
            const PcmBuffer& buffer = *item.buffer;
            // For a block of 512 with 200 frames left in the front buffer, this takes 200, and the
            // next round takes 312 from the buffer behind it.
            uint32_t count = std::min(frames - written, buffer.frameLength() - item.position);
            for (uint32_t channel = 0; channel < outputChannels; ++channel) {
                // A buffer with fewer channels repeats its last one, so mono fills both sides of
                // stereo; surplus channels are not played.
                auto source = buffer.floatChannel(std::min(channel, buffer.format().channels - 1));
                std::copy_n(source.begin() + item.position, count, channels[channel].begin() + written);
            }
            item.position += count;
            written += count;
            if (item.position >= buffer.frameLength()) {
                completed.push_back(std::move(item.completion));
                queue_.pop_front();
                // Each finished buffer sets this anew, so it ends true only when the last one
                // queued was used up.
                drained = queue_.empty();
            }
        }
        // The clock also counts silence: a block of 512 with 200 frames of audio adds 512 here and
        // 200 below.
        sampleTime_ += frames;
        renderedFrames_ += written;
    }

    {
        std::lock_guard tapLock(tapLock_);
        // The tap gets only frames copied from the queue, not the silence after them, and before
        // the mixer volume is applied.
        if (tap_ && written > 0) {
            auto format = AudioKit::format(rate, outputChannels);
            uint32_t offset = 0;
            while (offset < written) {
                if (!tapBuffer_) tapBuffer_ = std::make_shared<PcmBuffer>(format, tapSize_);
                uint32_t filled = tapBuffer_->frameLength();
                uint32_t count = std::min(written - offset, tapSize_ - filled);
                for (uint32_t channel = 0; channel < outputChannels; ++channel)
                    std::copy_n(channels[channel].begin() + offset, count,
                                tapBuffer_->floatChannel(channel).begin() + filled);
                tapBuffer_->setFrameLength(filled + count);
                offset += count;
                deliverTap(false);
            }
        }
        // The end of the scheduled audio reaches the tap before anybody hears of the completion.
        if (drained) deliverTap(true);
    }
    for (auto& completion : completed)
        if (completion) completion();
}

} // namespace quarn
