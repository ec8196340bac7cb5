/*
 * Turns pushed samples into partial and final speech events. push() gathers samples into frames of
 * 320, moves each whole frame into kept_ and lets process() compare its loudness with a threshold
 * that follows the background noise. process() opens, reports and closes the segment, and
 * finalEvent() does the closing for both process() and flush(). Positions are absolute sample
 * numbers; base_ converts them to indexes into kept_, so the two must change together, as trim()
 * does.
 */
#include "VelCore/Voice/SpeechSegmenter.h"

#include <algorithm>
#include <cmath>

// Built with -ffp-contract=off: the loudness sums and the noise estimate must round exactly as written,
// so that every build cuts the same segments.

namespace vel {

namespace {

// More than this many surplus samples (5 s) are dropped at once, so memory does not move every frame.
constexpr int64_t trimSurplus = 80000;

double segmenterSeconds(int64_t index) {
    return static_cast<double>(index) / SpeechSegmenter::rate;
}

} // namespace

std::vector<SpeechSegmenter::Event> SpeechSegmenter::push(std::span<const float> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::vector<Event> events;
    size_t used = 0;
    // 700 samples pushed with nothing pending make two frames; the other 60 wait for the next
    // push.
    while (pending_.size() - used >= static_cast<size_t>(frameLength)) {
        size_t frameStart = kept_.size();
        kept_.insert(kept_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(used),
                     pending_.begin() + static_cast<std::ptrdiff_t>(used + frameLength));
        used += frameLength;
        if (auto event = process(std::span<const float>(kept_).subspan(frameStart, frameLength)))
            events.push_back(std::move(*event));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    // Trimming waits until every frame is processed, because it shifts kept_ and base_.
    trim();
    return events;
}

// The unfinished frame joins kept_ without a loudness test, so the segment reaches the last sample
// and the next push starts right after it. The noise level carries over.
std::optional<SpeechSegmenter::Event> SpeechSegmenter::flush() {
    kept_.insert(kept_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    if (!segmentStart_) return std::nullopt;
    return finalEvent(*segmentStart_, keptEnd());
}

std::optional<SpeechSegmenter::Event> SpeechSegmenter::process(std::span<const float> frame) {
    // The frame is already in kept_, so this is the position just after its last sample.
    const int64_t end = keptEnd();
    float sum = 0;
    for (float x : frame)
        sum = sum + x * x;
    const float rms = std::sqrt(sum / static_cast<float>(frameLength));
    // The higher of the scaled noise level and the fixed floor applies, so near silence does not
    // make faint sounds count as loud.
    float threshold = noise_ * StoredDefaults::SpeechSegmenter::noiseFactor;
    if (floorThreshold_ > threshold) threshold = floorThreshold_;
    const bool loud = rms > threshold;

    if (loud) {
        loudRun_ += 1;
        quietRun_ = 0;
        lastLoudEnd_ = end;
        if (!segmentStart_) {
            // A single loud frame, such as a click, opens nothing. If the second ends at 16000 and
            // the pre-roll were 0.2 s, the segment would start at 16000 - 640 - 3200 = 12160, but
            // never before the oldest kept sample.
            if (loudRun_ >= 2) {
                // Two loud frames open a segment, reaching back before the first of them.
                segmentStart_ =
                    std::max(end - 2 * frameLength - static_cast<int64_t>(preRoll_ * rate), base_);
                lastPartialAt_ = end;
            }
            return std::nullopt;
        }
    } else {
        loudRun_ = 0;
        quietRun_ += 1;
        // Loud frames are left out, so speech does not raise its own threshold.
        noise_ = noise_ * StoredDefaults::SpeechSegmenter::noiseKeep +
                 rms * StoredDefaults::SpeechSegmenter::noiseTake;
        if (!segmentStart_) return std::nullopt;
    }

    const int64_t start = *segmentStart_;
    // 25 quiet frames are 25 * 320 / 16000 = 0.5 s. The segment ends a tail after its last loud
    // frame, not at the end of the pause.
    if (silenceToEnd <= static_cast<double>(quietRun_ * frameLength) / rate)
        return finalEvent(start, std::min(lastLoudEnd_ + static_cast<int64_t>(tail_ * rate), end));
    if (maxLength <= static_cast<double>(end - start) / rate) {
        auto event = finalEvent(start, end);
        // Speech still going on continues in a new segment from this very sample, with no gap and
        // no wait for two loud frames. This must follow finalEvent(), which clears segmentStart_.
        if (loud) {
            segmentStart_ = end;
            lastPartialAt_ = end;
        }
        return event;
    }
    // Each partial carries the whole segment so far, not just what is new.
    if (volatileEvery <= static_cast<double>(end - lastPartialAt_) / rate) {
        lastPartialAt_ = end;
        return Event{Event::Kind::partial, segmenterSeconds(start), segmenterSeconds(end),
                     samples(start, end)};
    }
    return std::nullopt;
}

std::optional<SpeechSegmenter::Event> SpeechSegmenter::finalEvent(int64_t from, int64_t to) {
    // Cleared before the length test, so a segment too short to report is closed as well. The
    // length includes pre-roll and tail.
    segmentStart_.reset();
    loudRun_ = 0;
    if (static_cast<double>(to - from) / rate < minimumSpeech) return std::nullopt;
    return Event{Event::Kind::final, segmenterSeconds(from), segmenterSeconds(to), samples(from, to)};
}

std::vector<float> SpeechSegmenter::samples(int64_t from, int64_t to) const {
    const int64_t lo = std::max<int64_t>(from - base_, 0);
    const int64_t hi = std::min<int64_t>(to - base_, static_cast<int64_t>(kept_.size()));
    if (hi <= lo) return {};
    return std::vector<float>(kept_.begin() + lo, kept_.begin() + hi);
}

void SpeechSegmenter::trim() {
    // An open segment is kept from its start. Otherwise the pre-roll and 0.1 s more stay, enough
    // for the loud frames that may open the next one.
    const int64_t firstKept =
        segmentStart_ ? *segmentStart_ : keptEnd() - static_cast<int64_t>((preRoll_ + 0.1) * rate);
    const int64_t drop = firstKept - base_;
    if (drop <= trimSurplus) return;
    kept_.erase(kept_.begin(), kept_.begin() + drop);
    base_ += drop;
}

} // namespace vel
