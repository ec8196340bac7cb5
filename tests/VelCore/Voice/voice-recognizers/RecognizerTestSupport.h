/*
 * Makes sound for the recognizer tests and collects what comes back. Tones and silences are joined
 * into one run of samples, feedAll() cuts that run into short buffers for a recognizer, and an
 * UpdateLog gathers the updates under a lock because they may come from another thread. The
 * scratch count shows whether clips were left behind.
 */
#pragma once

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <numbers>
#include <vector>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Speech/TranscriptUpdate.h"
#include "VelCore/Voice/ChannelRecognizer.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace recognizertest {

// Seconds of a loud tone, which the segmenter takes for speech.
inline std::vector<float> tone(double seconds, double rate = 48000) {
    std::vector<float> samples(size_t(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * double(i) / rate));
    return samples;
}

inline std::vector<float> quiet(double seconds, double rate = 48000) {
    return std::vector<float>(size_t(seconds * rate), 0.0F);
}

inline std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Feeds mono samples in buffers of 0.1 s, as an audio tap hands them over.
inline void feedAll(vel::ChannelRecognizer& recognizer, const std::vector<float>& samples,
                    double rate = 48000) {
    // The rate must be at least 10, or the step is zero and the loop does not advance.
    auto step = size_t(rate / 10);
    for (size_t at = 0; at < samples.size(); at += step) {
        // The last piece may be shorter: 10000 samples at 48 kHz go out as 4800, 4800 and 400.
        std::vector<float> piece(samples.begin() + ptrdiff_t(at),
                                 samples.begin() + ptrdiff_t(std::min(samples.size(), at + step)));
        recognizer.feed(quarn::AudioKit::makeBuffer({piece}, rate));
    }
}

// The updates a recognizer reported, from whichever thread.
class UpdateLog {
  public:
    // The handler points to this log, so the log has to outlive each recognizer that holds it.
    vel::ChannelRecognizer::UpdateHandler handler() {
        return [this](const quarn::TranscriptUpdate& update) {
            std::lock_guard guard(lock_);
            updates_.push_back(update);
        };
    }
    std::vector<quarn::TranscriptUpdate> updates() const {
        std::lock_guard guard(lock_);
        // A copy, so that a test can go through it while updates still arrive.
        return updates_;
    }
    size_t size() const { return updates().size(); }

  private:
    mutable std::mutex lock_;
    std::vector<quarn::TranscriptUpdate> updates_;
};

// Files left in the worker's scratch folder.
inline size_t scratchFiles() {
    // A folder that cannot be opened gives the end iterator instead of an exception, and so counts
    // as no files.
    std::error_code ignored;
    size_t count = 0;
    for (std::filesystem::directory_iterator it(vel::VoiceWorker::ioFolder(), ignored), end; it != end;
         it.increment(ignored))
        ++count;
    return count;
}

} // namespace recognizertest
