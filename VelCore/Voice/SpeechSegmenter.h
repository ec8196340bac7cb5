#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "VelCore/Run/StoredDefaults.h"

namespace vel {

// Cuts a stream of 16 kHz mono samples into stretches of speech by the loudness of 20 ms frames against
// an adaptive noise floor. A growing segment is reported at a fixed pace (partial events); a pause or the
// maximum length ends it (final event). No clock, no threads, no input or output: the same samples always
// give the same events. Positions count samples from the first one ever pushed. A value: its owner keeps
// it in one place and serializes the calls.
class SpeechSegmenter {
  public:
    struct Event {
        enum class Kind { partial, final };

        Kind kind = Kind::partial;
        // Seconds from the first sample ever pushed.
        double start = 0;
        double end = 0;
        // The segment's audio from start to end.
        std::vector<float> samples;

        bool operator==(const Event&) const = default;
    };

    static constexpr double rate = StoredDefaults::RecognitionFormat::sampleRate;
    static constexpr int64_t frameLength = 320;

    // Seconds of continuous quiet that end a segment.
    double silenceToEnd = StoredDefaults::SpeechSegmenter::silenceToEnd;
    // Seconds after which a segment is cut.
    double maxLength = StoredDefaults::SpeechSegmenter::maxLength;
    // Seconds between partial events.
    double volatileEvery = StoredDefaults::SpeechSegmenter::volatileEvery;
    // Shorter segments are dropped.
    double minimumSpeech = StoredDefaults::SpeechSegmenter::minimumSpeech;

    SpeechSegmenter() = default;

    // The events the samples complete, in order.
    std::vector<Event> push(std::span<const float> samples);
    // Ends the input: the segment in progress, up to the last sample (an incomplete frame included), when
    // it is long enough. Further pushes continue the same time line.
    std::optional<Event> flush();

    double preRoll() const { return preRoll_; }
    double tail() const { return tail_; }
    float floorThreshold() const { return floorThreshold_; }
    const std::vector<float>& kept() const { return kept_; }
    int64_t base() const { return base_; }
    const std::vector<float>& pending() const { return pending_; }
    float noise() const { return noise_; }
    int loudRun() const { return loudRun_; }
    int quietRun() const { return quietRun_; }
    std::optional<int64_t> segmentStart() const { return segmentStart_; }
    int64_t lastLoudEnd() const { return lastLoudEnd_; }
    int64_t lastPartialAt() const { return lastPartialAt_; }

  private:
    std::optional<Event> process(std::span<const float> frame);
    std::optional<Event> finalEvent(int64_t from, int64_t to);
    std::vector<float> samples(int64_t from, int64_t to) const;
    void trim();
    int64_t keptEnd() const { return base_ + static_cast<int64_t>(kept_.size()); }

    double preRoll_ = StoredDefaults::SpeechSegmenter::preRoll;
    double tail_ = StoredDefaults::SpeechSegmenter::tail;
    float floorThreshold_ = StoredDefaults::SpeechSegmenter::floorThreshold;
    // Retained samples; the first has the absolute index base_.
    std::vector<float> kept_;
    int64_t base_ = 0;
    // Pushed samples that do not fill a frame yet.
    std::vector<float> pending_;
    // Running noise level (RMS); follows quiet frames only.
    float noise_ = StoredDefaults::SpeechSegmenter::noise;
    int loudRun_ = 0;
    int quietRun_ = 0;
    std::optional<int64_t> segmentStart_;
    int64_t lastLoudEnd_ = 0;
    int64_t lastPartialAt_ = 0;
};

} // namespace vel
