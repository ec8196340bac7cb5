#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "QuarnAI/Audio/PcmBuffer.h"

namespace quarn {

// Plays scheduled buffers one after the other into its engine's main mixer. Any thread may call any
// member; rendering runs on the device's thread.
class PlayerNode {
  public:
    // Called once per scheduled buffer: when its last frame has been played, or when stop() flushed it.
    // Runs on the device's thread or the stopping thread, without any lock of the node held.
    using Completion = std::function<void()>;
    // Receives the node's output in buffers of the tap's size (the last one of a run may be shorter),
    // Float32 non-interleaved in the connected format, on the device's thread.
    using Tap = std::function<void(const SharedPcmBuffer& buffer)>;

    PlayerNode() = default;
    PlayerNode(const PlayerNode&) = delete;
    PlayerNode& operator=(const PlayerNode&) = delete;

    // Queued behind what is scheduled already; plays at the connected rate.
    void scheduleBuffer(SharedPcmBuffer buffer, Completion completion);
    // The whole file (AudioKit::read); throws its QuarnError.
    void scheduleFile(const std::filesystem::path& file, Completion completion);
    // After pause(), continues where it paused: the queue and the sample clock are kept.
    void play();
    // Stops rendering but keeps the scheduled buffers and the sample clock.
    void pause();
    // Flushes every scheduled buffer (their completions run on this thread) and stops the sample clock.
    void stop();
    bool isPlaying() const;
    // Frames rendered since play(); none when not playing or before the first render after play().
    std::optional<int64_t> sampleTime() const;
    // Frames of scheduled audio rendered since the node was made.
    uint64_t renderedFrames() const;

    void installTap(uint32_t bufferSize, Tap tap);
    // Once it returns the tap is not running and is never called again.
    void removeTap();

    // The engine's side: the format the node is connected with, and one render of `frames` frames into
    // `channels` (one array of at least `frames` floats per connected channel, zeroed by the caller).
    void setFormat(std::optional<AudioFormat> format);
    std::optional<AudioFormat> format() const;
    void render(std::vector<std::vector<float>>& channels, uint32_t frames);

  private:
    struct Scheduled {
        SharedPcmBuffer buffer;
        uint32_t position = 0;
        Completion completion;
    };
    // Caller holds tapLock_.
    void deliverTap(bool partial);

    mutable std::mutex lock_;
    std::deque<Scheduled> queue_;
    std::optional<AudioFormat> format_;
    bool playing_ = false;
    bool paused_ = false;
    bool rendered_ = false;
    int64_t sampleTime_ = 0;
    uint64_t renderedFrames_ = 0;

    // Held while the tap runs, so removeTap() can wait for it.
    std::mutex tapLock_;
    Tap tap_;
    uint32_t tapSize_ = 4096;
    std::shared_ptr<PcmBuffer> tapBuffer_;
};

} // namespace quarn
