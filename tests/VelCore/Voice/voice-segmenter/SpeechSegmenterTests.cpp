/*
 * Drives the speech segmenter with made-up square waves and checks where it starts, cuts and ends
 * segments, down to the sample. Input is judged in whole frames against a threshold that follows
 * the background noise; loud frames open a segment, a run of quiet ones closes it, and partial and
 * final events carry the audio in between. Positions count from the first sample ever pushed, so
 * later tests depend on the segmenter keeping its time line through trims and flushes. Many
 * expected numbers are left as sums to show their parts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "VelCore/Voice/SpeechSegmenter.h"

namespace {

using vel::SpeechSegmenter;
using Event = SpeechSegmenter::Event;
using Kind = Event::Kind;
using Samples = std::vector<float>;

// 20 ms at 16000 samples a second.
constexpr size_t frame = 320;

// `count` frames of a square wave whose RMS is `level` (silence for 0).
Samples frames(size_t count, float level) {
    Samples samples(count * frame);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i / 8) % 2 ? level : -level;
    return samples;
}

Samples operator+(Samples a, const Samples& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pushes the samples `chunk` at a time and collects the events, with the flush's last.
std::vector<Event> segment(const Samples& samples, size_t chunk, bool flush = false) {
    SpeechSegmenter segmenter;
    std::vector<Event> events;
    for (size_t at = 0; at < samples.size(); at += chunk) {
        auto more =
            segmenter.push(std::span<const float>(samples).subspan(at, std::min(chunk, samples.size() - at)));
        events.insert(events.end(), more.begin(), more.end());
    }
    if (flush) {
        if (auto last = segmenter.flush()) events.push_back(*last);
    }
    return events;
}

std::vector<Event> only(const std::vector<Event>& events, Kind kind) {
    std::vector<Event> selected;
    std::copy_if(events.begin(), events.end(), std::back_inserter(selected),
                 [&](const Event& event) { return event.kind == kind; });
    return selected;
}

// Event times are seconds in floating point; rounding gives back the exact sample number where
// plain truncation could land one below.
int64_t index(double seconds) {
    return std::llround(seconds * SpeechSegmenter::rate);
}

// One sample short of a frame, the input waits in pending and nothing is judged. The last sample
// moves the whole frame to kept and makes the first loud run.
TEST(SpeechSegmenter, AFrameIsJudgedOnlyOnceItIsComplete) {
    SpeechSegmenter segmenter;
    Samples samples = frames(1, 0.1F);
    EXPECT_TRUE(segmenter.push(std::span<const float>(samples).first(319)).empty());
    EXPECT_EQ(segmenter.pending().size(), 319u);
    EXPECT_TRUE(segmenter.kept().empty());
    EXPECT_TRUE(segmenter.push(std::span<const float>(samples).last(1)).empty());
    EXPECT_TRUE(segmenter.pending().empty());
    EXPECT_EQ(segmenter.kept(), samples);
    EXPECT_EQ(segmenter.loudRun(), 1);
    EXPECT_EQ(segmenter.lastLoudEnd(), 320);
    EXPECT_TRUE(segmenter.push({}).empty());
}

// It takes two loud frames in a row to open a segment, so a click is ignored. The quiet frame
// after it sets the loud run back to zero.
TEST(SpeechSegmenter, OneLoudFrameStartsNothing) {
    SpeechSegmenter segmenter;
    Samples samples = frames(10, 0) + frames(1, 0.2F) + frames(1, 0);
    EXPECT_TRUE(segmenter.push(samples).empty());
    EXPECT_EQ(segmenter.segmentStart(), std::nullopt);
    EXPECT_EQ(segmenter.loudRun(), 0);
    EXPECT_EQ(segmenter.quietRun(), 1);
}

TEST(SpeechSegmenter, TwoLoudFramesAtTheVeryStartBeginAtZeroAndAreTooShort) {
    SpeechSegmenter segmenter;
    segmenter.push(frames(2, 0.2F));
    // A segment starts 3840 samples before the end of its second loud frame. Here that would be
    // 640 - 3840, so it is held at zero.
    EXPECT_EQ(segmenter.segmentStart(), 0);
    EXPECT_EQ(segmenter.lastPartialAt(), 640);
    // 640 samples and the 2400-sample tail stay under a quarter second: dropped, but the segment closes.
    auto events = segmenter.push(frames(30, 0));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(segmenter.segmentStart(), std::nullopt);
}

// The burst's second loud frame ends at 7040, so the segment starts at 7040 - 3840 = 3200. Speech
// ends at 24 * 320 = 7680, and 2400 samples of tail make the end 10080. Thirty quiet frames are
// needed to decide this, but most of them are not part of the event.
TEST(SpeechSegmenter, AFourFrameBurstEndsOnTheThirtiethQuietFrame) {
    Samples signal = frames(20, 0) + frames(4, 0.1F) + frames(40, 0);
    SpeechSegmenter segmenter;
    std::vector<Event> events;
    size_t reportedOnFrame = 0;
    for (size_t f = 0; f < 64; ++f) {
        events = segmenter.push(std::span<const float>(signal).subspan(f * frame, frame));
        if (!events.empty()) {
            reportedOnFrame = f;
            break;
        }
    }
    EXPECT_EQ(reportedOnFrame, 20u + 4u + 29u) << "the 30th quiet frame after the burst";
    ASSERT_EQ(events.size(), 1u);
    const Event& event = events[0];
    EXPECT_EQ(event.kind, Kind::final);
    EXPECT_EQ(event.start, 3200 / 16000.0);
    EXPECT_EQ(event.end, 10080 / 16000.0);
    ASSERT_EQ(event.samples.size(), 6880u);
    EXPECT_TRUE(std::equal(event.samples.begin(), event.samples.end(), signal.begin() + 3200));
}

// A segment is cut at 240000 samples, or 15 s, and the next begins on the very next sample. The
// starts are 3200, 243200 and 483200, and the speech ends at 646400.
TEST(SpeechSegmenter, LongSpeechIsCutBackToBackWithPartialsCountedFromEachStart) {
    // 20 quiet frames, 40 s of speech, 1 s of quiet.
    Samples signal = frames(20, 0) + frames(2000, 0.1F) + frames(50, 0);
    auto events = segment(signal, 4096);
    auto finals = only(events, Kind::final);
    // Also keeps the loop and back() below from running on an empty list.
    ASSERT_GE(finals.size(), 3u);
    int64_t expectedStart = 3200;
    for (size_t i = 0; i + 1 < finals.size(); ++i) {
        EXPECT_EQ(index(finals[i].start), expectedStart) << i;
        EXPECT_EQ(finals[i].samples.size(), 240000u) << i;
        expectedStart += 240000;
    }
    // The last ends 0.15 s after the speech.
    EXPECT_EQ(index(finals.back().start), expectedStart);
    EXPECT_EQ(index(finals.back().end), 6400 + 640000 + 2400);

    auto partials = only(events, Kind::partial);
    ASSERT_FALSE(partials.empty());
    // The first segment's first partial comes 24000 samples after its second loud frame.
    EXPECT_EQ(index(partials[0].start), 3200);
    EXPECT_EQ(index(partials[0].end), 7040 + 24000);
    for (const auto& partial : partials) {
        int64_t start = index(partial.start);
        int64_t end = index(partial.end);
        EXPECT_EQ(partial.samples.size(), static_cast<size_t>(end - start));
        // In the first segment partials are counted from 7040, where speech was recognised, and
        // not from its earlier start at 3200. Segments made by a cut count from their own start.
        int64_t since = start == 3200 ? end - 7040 : end - start;
        EXPECT_EQ(since % 24000, 0) << start << " " << end;
    }
    // After a cut the next partial is 24000 samples into the new segment.
    auto afterCut = std::find_if(partials.begin(), partials.end(),
                                 [](const Event& event) { return index(event.start) == 243200; });
    ASSERT_NE(afterCut, partials.end());
    EXPECT_EQ(index(afterCut->end), 243200 + 24000);
}

// The 740 loud frames end at 243200, exactly where the first segment reaches its full length. The
// segment opened by the cut then holds no speech, and its 2400-sample tail is below the 4000
// needed for an event, so it closes without one.
TEST(SpeechSegmenter, ACutOnALoudFrameFollowedBySilenceDropsTheBareTail) {
    Samples signal = frames(20, 0) + frames((243200 - 6400) / frame, 0.1F) + frames(40, 0);
    SpeechSegmenter segmenter;
    auto events = segmenter.push(signal);
    auto finals = only(events, Kind::final);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].samples.size(), 240000u);
    EXPECT_EQ(segmenter.segmentStart(), std::nullopt);
}

// 2900 frames are 928000 samples: three full segments and 208000 samples of a fourth that is still
// open. The first starts at zero because the sound is there from the first frame.
TEST(SpeechSegmenter, SteadyInputJustOverTheFloorIsCutByLengthOnly) {
    SpeechSegmenter segmenter;
    auto events = segmenter.push(frames(2900, 0.02F));
    auto finals = only(events, Kind::final);
    ASSERT_EQ(finals.size(), 3u);
    for (size_t i = 0; i < finals.size(); ++i) {
        EXPECT_EQ(index(finals[i].start), static_cast<int64_t>(i) * 240000);
        EXPECT_EQ(finals[i].samples.size(), 240000u);
    }
    // Exact comparison works because the estimate still holds its starting value.
    EXPECT_EQ(segmenter.noise(), 0.003F) << "loud frames never move the noise estimate";
}

// A level of 0.02 opens a segment against the starting noise of 0.003, as the test above shows.
// After six seconds at 0.01, even 0.03 is judged quiet.
TEST(SpeechSegmenter, BackgroundSoundRaisesTheThreshold) {
    SpeechSegmenter segmenter;
    segmenter.push(frames(300, 0.01F));
    EXPECT_NEAR(segmenter.noise(), 0.01F, 0.0001F);
    segmenter.push(frames(20, 0.03F));
    EXPECT_EQ(segmenter.segmentStart(), std::nullopt);
    EXPECT_EQ(segmenter.loudRun(), 0);
    // The quiet 0.03 frames pulled the estimate further up; clearly louder speech still gets through.
    EXPECT_GT(segmenter.noise(), 0.02F);
    segmenter.push(frames(2, 0.2F));
    EXPECT_TRUE(segmenter.segmentStart().has_value());
}

// 31 frames less 220 samples are 9700 samples: 30 whole frames and 100 left over. The flush adds
// those 100 to the event and, unlike an end by silence, puts no tail after them.
TEST(SpeechSegmenter, FlushReportsTheSegmentWithItsIncompleteFrame) {
    SpeechSegmenter segmenter;
    Samples signal = frames(20, 0) + frames(11, 0.1F);
    signal.resize(signal.size() - 220);
    EXPECT_TRUE(segmenter.push(signal).empty());
    EXPECT_EQ(segmenter.pending().size(), 100u);
    auto last = segmenter.flush();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, Kind::final);
    EXPECT_EQ(index(last->start), 3200);
    EXPECT_EQ(index(last->end), 6400 + 3200 + 100);
    EXPECT_TRUE(std::equal(last->samples.begin(), last->samples.end(), signal.begin() + 3200));
    EXPECT_TRUE(segmenter.pending().empty());
    EXPECT_EQ(segmenter.flush(), std::nullopt) << "nothing in progress any more";
    // The time line goes on after a flush.
    segmenter.push(frames(2, 0.1F));
    // The 100 samples stay counted, so the next frame begins at 9700 and the second one ends at
    // 9700 + 640.
    EXPECT_EQ(segmenter.segmentStart(), 9700 + 640 - 3840);
}

TEST(SpeechSegmenter, LongSilenceIsTrimmedAtOnceAndTimesKeepCounting) {
    SpeechSegmenter segmenter;
    Samples quiet = frames(1, 0);
    size_t pushed = 0;
    // The limit on pushed ends the loop if a trim never comes.
    while (segmenter.base() == 0 && pushed < 100000) {
        segmenter.push(quiet);
        pushed += frame;
        ASSERT_LE(segmenter.kept().size(), 84800u + frame);
    }
    // That is 266 frames, the first count above 84800. The trim leaves the newest 4800 samples,
    // and base becomes 85120 - 4800 = 80320.
    EXPECT_EQ(pushed, 85120u);
    EXPECT_EQ(segmenter.kept().size(), 4800u);
    EXPECT_EQ(segmenter.base(), 80320);
    auto events = segmenter.push(frames(10, 0.1F) + frames(30, 0));
    ASSERT_EQ(events.size(), 1u);
    // The start, 81920, lies after base: the 4800 samples left by the trim are enough for the 3840
    // a segment reaches back.
    EXPECT_EQ(index(events[0].start), 85120 + 640 - 3840);
    EXPECT_EQ(index(events[0].end), 85120 + 3200 + 2400);
}

// The sizes 1 and 333 do not line up with frames, so frames are put together across pushes. Events
// are compared with their samples and times. The five frames at 0.005 are a gap far shorter than
// the thirty that end a segment.
TEST(SpeechSegmenter, HowTheSamplesArriveDoesNotChangeTheEvents) {
    Samples signal = frames(30, 0) + frames(100, 0.1F) + frames(5, 0.005F) + frames(200, 0.2F) +
                     frames(300, 0) + frames(3, 0.1F) + frames(60, 0);
    auto whole = segment(signal, signal.size(), true);
    EXPECT_EQ(segment(signal, 1, true), whole);
    EXPECT_EQ(segment(signal, 4096, true), whole);
    EXPECT_EQ(segment(signal, 333, true), whole);
    // Without this, four empty lists would also pass.
    EXPECT_FALSE(whole.empty());
}

TEST(SpeechSegmenter, KeptStaysBoundedBetweenSegments) {
    SpeechSegmenter segmenter;
    Samples minute =
        frames(500, 0) + frames(150, 0.1F) + frames(1000, 0) + frames(40, 0.1F) + frames(1300, 0);
    size_t largestIdle = 0;
    for (size_t at = 0; at < minute.size(); at += 4096) {
        segmenter.push(
            std::span<const float>(minute).subspan(at, std::min<size_t>(4096, minute.size() - at)));
        // An open segment has to keep its audio and may grow far larger, so it is left out of the
        // measure.
        if (!segmenter.segmentStart()) largestIdle = std::max(largestIdle, segmenter.kept().size());
    }
    EXPECT_LE(largestIdle, 85120u);
    // Shows that trimming did take place, so the bound above was not met by short input.
    EXPECT_GT(segmenter.base(), 0);
}

} // namespace
