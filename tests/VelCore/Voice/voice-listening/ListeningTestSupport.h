#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Audio/SndfileLibrary.h"
#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/WorkerPool.h"
#include "VelCore/Voice/RecognizerFactory.h"

namespace listeningtest {

// A 16-bit WAV file with one array per channel (padded with zeros to the longest).
inline void writeWav(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
                     int rate) {
    size_t frames = 0;
    for (const auto& channel : channels)
        frames = std::max(frames, channel.size());
    std::vector<float> interleaved(frames * channels.size(), 0.0f);
    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t f = 0; f < channels[c].size(); ++f)
            interleaved[f * channels.size() + c] = channels[c][f];
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = int(channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const auto& sndfile = quarn::SndfileLibrary::get();
    SNDFILE* handle = sndfile.sf_open(file.c_str(), SFM_WRITE, &info);
    if (!handle) throw std::runtime_error("cannot write " + file.string());
    sndfile.sf_writef_float(handle, interleaved.data(), sf_count_t(frames));
    sndfile.sf_close(handle);
}

// A closed door that a test opens once.
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until open; throws CancellationError once `token` is cancelled.
    void pass(const quarn::CancelToken& token) {
        std::unique_lock lock(lock_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, token.stopToken(), [&] { return open_; });
        token.throwIfCancelled();
    }
    void awaitWaiter() {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [&] { return waiting_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable_any changed_;
    bool open_ = false;
    bool waiting_ = false;
};

// A recognizer that understands nothing: it counts what it is fed (and the first sample of each buffer)
// and, when finished, reports one final line "채널 N". Its start can wait at a gate or fail, its finish can
// wait at a gate.
class FakeRecognizer : public vel::ChannelRecognizer {
  public:
    FakeRecognizer(int channel, UpdateHandler onUpdate, std::shared_ptr<Gate> startGate,
                   std::shared_ptr<Gate> finishGate, bool failStart)
        : channel_(channel), onUpdate_(std::move(onUpdate)), startGate_(std::move(startGate)),
          finishGate_(std::move(finishGate)), failStart_(failStart) {}

    int channel() const override { return channel_; }
    void start(const quarn::CancelToken& token) override {
        if (startGate_) startGate_->pass(token);
        if (failStart_) throw quarn::QuarnError("인식기를 시작하지 못했다");
        started = true;
    }
    void feed(const quarn::SharedPcmBuffer& buffer) override {
        if (!buffer) return;
        std::lock_guard lock(lock_);
        frames_ += buffer->frameLength();
        auto samples = quarn::AudioKit::samples(*buffer, 0);
        if (!samples.empty()) firstSamples_.push_back(samples.front());
    }
    void finish(const quarn::CancelToken& token) override {
        if (finishGate_) finishGate_->pass(token);
        finished = true;
        onUpdate_(quarn::TranscriptUpdate{channel_, "채널 " + std::to_string(channel_), 0, 1, true});
    }
    void cancel() override { cancelled = true; }

    uint64_t frames() const {
        std::lock_guard lock(lock_);
        return frames_;
    }
    std::vector<float> firstSamples() const {
        std::lock_guard lock(lock_);
        return firstSamples_;
    }
    void report(const quarn::TranscriptUpdate& update) const { onUpdate_(update); }

    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> cancelled{false};

  private:
    const int channel_;
    const UpdateHandler onUpdate_;
    const std::shared_ptr<Gate> startGate_;
    const std::shared_ptr<Gate> finishGate_;
    const bool failStart_;
    mutable std::mutex lock_;
    uint64_t frames_ = 0;
    std::vector<float> firstSamples_;
};

// Makes fake recognizers and keeps every one it made, in order.
class FakeRecognizers {
  public:
    vel::RecognizerFactory factory() {
        return [this](int channel, bool live, vel::ChannelRecognizer::UpdateHandler onUpdate) {
            std::lock_guard lock(lock_);
            liveFlags_.push_back(live);
            auto made = std::make_shared<FakeRecognizer>(channel, std::move(onUpdate),
                                                         channel == gatedChannel ? startGate : nullptr,
                                                         finishGate, channel == failingChannel);
            made_.push_back(made);
            return std::shared_ptr<vel::ChannelRecognizer>(made);
        };
    }
    std::vector<std::shared_ptr<FakeRecognizer>> made() const {
        std::lock_guard lock(lock_);
        return made_;
    }
    std::vector<bool> liveFlags() const {
        std::lock_guard lock(lock_);
        return liveFlags_;
    }

    // The channel whose start waits at `startGate`, and the one whose start fails.
    std::optional<int> gatedChannel;
    std::optional<int> failingChannel;
    std::shared_ptr<Gate> startGate = std::make_shared<Gate>();
    // Every finish waits here when set.
    std::shared_ptr<Gate> finishGate;

  private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<FakeRecognizer>> made_;
    std::vector<bool> liveFlags_;
};

// A device without sound, by default 200 times faster than real time; with `input`, a microphone that
// hears it, then silence.
inline std::shared_ptr<quarn::NullAudioDevice> fastDevice(quarn::SharedPcmBuffer input = nullptr,
                                                          double speed = 200) {
    return std::make_shared<quarn::NullAudioDevice>(quarn::NullAudioDevice::Options{speed, std::move(input)});
}

// Square waves of the given amplitude: full scale reads as level 1.
inline std::vector<float> square(size_t frames, float amplitude) {
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = (i / 8) % 2 ? amplitude : -amplitude;
    return samples;
}

// Runs the queue's jobs and moves its clock on while `task` works; then runs what is left.
inline void drive(quarn::ManualMainQueue& queue, const quarn::Task<void>& task) {
    while (!task.isReady()) {
        queue.runUntilIdle();
        queue.advance(0.01);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    queue.runUntilIdle();
}

// As drive, but the clock moves only while a timer waits on it: a worker that a loaded machine is slow to
// wake finds the clock where its wait ended, not ahead by the time it lost.
inline void driveWaits(quarn::ManualMainQueue& queue, const quarn::Task<void>& task) {
    while (!task.isReady()) {
        queue.runUntilIdle();
        if (queue.pending() > 0) queue.advance(0.01);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    queue.runUntilIdle();
}

// Tasks still delivering after a cancel end before the objects they write to go away.
inline void waitForTasks() {
    quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(10));
}

} // namespace listeningtest
