/*
 * Checks the audio helpers in memory: generated sounds, buffers, format conversion, resampling and
 * the mute switch. Generators return plain float vectors; makeBuffer packs one vector per channel
 * into a buffer, and samples reads a channel back out. Values that a float holds exactly, such as
 * 0.5, are compared for equality, while resampled tones are judged by their frequency. The mute
 * test changes the process environment and clears its variable at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;

namespace {

using Samples = std::vector<float>;

// A mono tone at `frequency`.
Samples audioTone(double frequency, double seconds, double rate) {
    // The count is cut to a whole number of samples, not rounded.
    Samples samples(static_cast<size_t>(seconds * rate));
    for (size_t index = 0; index < samples.size(); ++index)
        samples[index] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * double(index) / rate));
    return samples;
}

// Frequency from the upward zero crossings between the first and the last one.
double crossingFrequency(const Samples& samples, double rate) {
    std::vector<size_t> crossings;
    for (size_t index = 1; index < samples.size(); ++index) {
        if (samples[index - 1] < 0 && samples[index] >= 0) crossings.push_back(index);
    }
    if (crossings.size() < 2) return 0;
    // The crossings enclose one period fewer than their number: 11 crossings over 400 samples at
    // 16000 Hz give 10 × 16000 / 400 = 400 Hz. With fewer than two there is no period to measure,
    // hence the early 0.
    return double(crossings.size() - 1) * rate / double(crossings.back() - crossings.front());
}

TEST(AudioKit, SampleCounts) {
    struct Case {
        const char* what;
        Samples samples;
        size_t expected;
    };
    // A chime is three notes of 0.55 s and a tail of 0.25 s, each cut to whole samples on its own.
    // At 24000 Hz that is 3 × 13200 + 6000 = 45600. At 22050 Hz it is 3 × 12127 + 5512 = 41893,
    // two fewer than 1.9 s cut once would give. A ring takes 1.6 s, so two at 8000 Hz make 25600.
    const Case cases[] = {
        {"chime at 24 kHz", AudioKit::chime(24000), 45600},
        {"chime at 22.05 kHz", AudioKit::chime(22050), 41893},
        {"two rings at 8 kHz", AudioKit::ringTone(2, 8000), 25600},
        {"no rings", AudioKit::ringTone(0, 8000), 0},
        {"0.4 s of silence at 22.05 kHz", AudioKit::silence(0.4, 22050), 8820},
        {"no silence", AudioKit::silence(0, 22050), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.samples.size(), c.expected) << c.what;
}

TEST(AudioKit, ChimeNotesStartAtZeroAndEndInSilence) {
    auto chime = AudioKit::chime(22050);
    // A note of 0.55 s at 22050 Hz is 12127.5 samples, cut to 12127.
    const size_t note = 12127;
    for (size_t start : {size_t{0}, note, 2 * note})
        EXPECT_EQ(chime[start], 0.0F) << start;
    // The second note must be sounding shortly after its start, or a chime of pure silence would
    // pass the checks around this one.
    EXPECT_NE(chime[note + 50], 0.0F);
    for (size_t index = 3 * note; index < chime.size(); ++index)
        ASSERT_EQ(chime[index], 0.0F) << index;
    // Sample 100 of the first note is within the 10 ms attack, sample 300 past it: the formula in double,
    // then 0.35 in float.
    double early = 100.0 / 22050;
    // At sample 100 the time is about 4.5 ms, so the attack has raised the note to some 45
    // percent. Sample 300, at about 13.6 ms, needs no such factor.
    EXPECT_FLOAT_EQ(chime[100],
                    static_cast<float>(std::exp(-4.5 * early) *
                                       (std::sin(2 * std::numbers::pi * 783.99 * early) * (early / 0.01))) *
                        0.35F);
    double late = 300.0 / 22050;
    EXPECT_FLOAT_EQ(
        chime[300],
        static_cast<float>(std::exp(-4.5 * late) * std::sin(2 * std::numbers::pi * 783.99 * late)) * 0.35F);
}

TEST(AudioKit, RingEndsInSilence) {
    auto ring = AudioKit::ringTone(2, 8000);
    // At 8000 Hz the last 4800 samples are the 0.6 s pause that closes the second ring.
    for (size_t index = 25600 - 4800; index < ring.size(); ++index)
        ASSERT_EQ(ring[index], 0.0F) << index;
    // The second ring begins at sample 12800, where its sine is at zero, and is heard 400 samples
    // later.
    EXPECT_EQ(ring[12800], 0.0F);
    EXPECT_NE(ring[12800 + 400], 0.0F);
}

TEST(AudioKit, RefusesInputBeyondItsLimits) {
    EXPECT_THROW(AudioKit::silence(-1, 22050), QuarnError);
    // NaN compares false with every bound, so a check that only asks whether the length is below
    // zero would let it through.
    EXPECT_THROW(AudioKit::silence(NAN, 22050), QuarnError);
    // 1e12 s at 22050 Hz would be about 2.2e16 samples, so the length must be refused before
    // memory is asked for.
    EXPECT_THROW(AudioKit::silence(1e12, 22050), QuarnError);
    EXPECT_THROW(AudioKit::ringTone(-1, 8000), QuarnError);
    EXPECT_THROW(AudioKit::chime(0), QuarnError);
}

TEST(AudioKit, MakeBufferPadsShortChannels) {
    // The longest channel sets the frame count, and the shorter one is filled up with zeros.
    auto buffer = AudioKit::makeBuffer({{1, 2, 3}, {1, 2, 3, 4, 5}}, 16000);
    EXPECT_EQ(buffer->format(), AudioKit::format(16000, 2));
    EXPECT_EQ(buffer->frameLength(), 5U);
    EXPECT_EQ(AudioKit::samples(*buffer, 0), (Samples{1, 2, 3, 0, 0}));
    EXPECT_EQ(AudioKit::samples(*buffer, 1), (Samples{1, 2, 3, 4, 5}));

    // No channels at all still gives a mono buffer with room for one frame and a length of zero,
    // since a format with zero channels is refused by PcmBuffer.
    auto empty = AudioKit::makeBuffer({}, 16000);
    EXPECT_EQ(empty->format().channels, 1U);
    EXPECT_EQ(empty->frameLength(), 0U);
    EXPECT_EQ(empty->frameCapacity(), 1U);
    EXPECT_TRUE(AudioKit::samples(*empty, 0).empty());
}

TEST(AudioKit, SamplesOfAMissingChannelAreEmpty) {
    auto stereo = AudioKit::makeBuffer({{1}, {2}}, 16000);
    EXPECT_TRUE(AudioKit::samples(*stereo, 2).empty());
    // The channel number is signed, so a negative one has to be caught before it is used as an
    // index.
    EXPECT_TRUE(AudioKit::samples(*stereo, -1).empty());
    EXPECT_FALSE(AudioKit::copy(*stereo, 2));
}

TEST(AudioKit, CopyOfAnInterleavedInt16Channel) {
    AudioFormat format{AudioFormat::CommonFormat::int16, 8000, 2, true};
    PcmBuffer buffer(format, 4);
    // The second channel is every other value: -16384, 16384, 0 and 8192. Divided by 32768 they
    // give -0.5, 0.5, 0 and 0.25.
    const int16_t interleaved[] = {100, -16384, 200, 16384, 300, 0, 400, 8192};
    std::memcpy(buffer.bytes(0).data(), interleaved, sizeof interleaved);
    buffer.setFrameLength(4);

    auto second = AudioKit::copy(buffer, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->format(), AudioKit::format(8000, 1));
    EXPECT_EQ(second->frameLength(), 4U);
    EXPECT_EQ(AudioKit::samples(*second, 0), (Samples{-0.5F, 0.5F, 0, 0.25F}));
}

TEST(AudioKit, Float32FromOtherFormats) {
    // Floating-point samples are already in the range of the target and are not scaled; -1 stays
    // -1.
    PcmBuffer doubles(AudioFormat{AudioFormat::CommonFormat::float64, 8000, 1, false}, 2);
    const double values[] = {0.25, -1};
    std::memcpy(doubles.bytes(0).data(), values, sizeof values);
    doubles.setFrameLength(2);
    auto floats = AudioKit::float32(doubles);
    ASSERT_TRUE(floats);
    EXPECT_EQ(AudioKit::samples(*floats, 0), (Samples{0.25F, -1}));

    PcmBuffer ints(AudioFormat{AudioFormat::CommonFormat::int32, 8000, 2, false}, 1);
    // Half of the 32-bit full scale: 2^30 / 2^31 = 0.5, which a float holds exactly. The format is
    // not interleaved, so each side goes into a block of its own.
    const int32_t left = 1 << 30, right = -(1 << 30);
    std::memcpy(ints.bytes(0).data(), &left, 4);
    std::memcpy(ints.bytes(1).data(), &right, 4);
    ints.setFrameLength(1);
    auto converted = AudioKit::float32(ints);
    EXPECT_EQ(AudioKit::samples(*converted, 0), (Samples{0.5F}));
    EXPECT_EQ(AudioKit::samples(*converted, 1), (Samples{-0.5F}));
}

TEST(AudioKit, ConvertKeepsABufferAlreadyInShape) {
    auto mono = AudioKit::makeBuffer({{1, 2, 3}}, 22050);
    // The same pointer comes back, not a copy. A caller that then changes the result also changes
    // its input.
    EXPECT_EQ(AudioKit::convert(mono).get(), mono.get());
    EXPECT_EQ(AudioKit::convert(mono, 22050).get(), mono.get());
    EXPECT_NE(AudioKit::convert(mono, 16000).get(), mono.get());
}

TEST(AudioKit, ConvertAveragesChannelsAndChangesRate) {
    // Each result is the mean of one frame: (1 + 0) / 2 = 0.5, (1 + 0.5) / 2 = 0.75 and (1 - 1) /
    // 2 = 0.
    auto stereo = AudioKit::makeBuffer({{1, 1, 1}, {0, 0.5F, -1}}, 8000);
    auto mono = AudioKit::convert(stereo);
    ASSERT_TRUE(mono);
    EXPECT_EQ(AudioKit::samples(*mono, 0), (Samples{0.5F, 0.75F, 0}));

    auto tone = AudioKit::makeBuffer({audioTone(440, 1, 48000)}, 48000);
    auto lower = AudioKit::convert(tone, 16000);
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->format(), AudioKit::format(16000, 1));
    // One second must stay about one second; the resampler may end up to two frames early or late.
    EXPECT_NEAR(double(lower->frameLength()), 16000, 2);
    EXPECT_NEAR(crossingFrequency(AudioKit::samples(*lower, 0), 16000), 440, 440 * 0.01);
}

TEST(AudioKit, Resample) {
    Samples input{0.1F, 0.2F, 0.3F};
    // Equal rates must give back the exact samples, without a filter touching them.
    EXPECT_EQ(AudioKit::resample(input, 16000, 16000), input);
    EXPECT_TRUE(AudioKit::resample({}, 48000, 16000).empty());

    auto tone = audioTone(440, 2, 22050);
    auto up = AudioKit::resample(tone, 22050, 44100);
    EXPECT_NEAR(double(up.size()), 88200, 2);
    EXPECT_NEAR(crossingFrequency(up, 44100), 440, 440 * 0.01);
}

TEST(AudioKit, LinearResampling) {
    // Output i reads the input at i × old rate / new rate and mixes the two neighbours. From 1 to
    // 2 Hz the positions are 0, 0.5, 1 and 1.5; the last lies beyond the final sample, which is
    // repeated. From 4 to 2 Hz the positions are 0 and 2.
    EXPECT_EQ(AudioKit::resampleLinear({0, 1}, 1, 2), (Samples{0, 0.5F, 1, 1}));
    EXPECT_EQ(AudioKit::resampleLinear({0, 1, 2, 3}, 4, 2), (Samples{0, 2}));
    EXPECT_EQ(AudioKit::resampleLinear({5}, 8000, 16000), (Samples{5, 5}));
    auto tone = audioTone(300, 1, 16000);
    EXPECT_NEAR(crossingFrequency(AudioKit::resampleLinear(tone, 16000, 24000), 24000), 300, 3);
}

TEST(PcmBuffer, LayoutAndLimits) {
    PcmBuffer planar(AudioFormat{AudioFormat::CommonFormat::int16, 8000, 3, false}, 10);
    // Without interleaving each channel has its own block, here 10 frames × 2 bytes = 20. A block
    // past the last channel is empty, and so is a float view of integer samples.
    EXPECT_EQ(planar.blockCount(), 3U);
    EXPECT_EQ(planar.bytes(2).size(), 20U);
    EXPECT_TRUE(planar.bytes(3).empty());
    EXPECT_TRUE(planar.floatChannel(0).empty());
    // A length beyond the capacity is cut to it and does not throw.
    planar.setFrameLength(11);
    EXPECT_EQ(planar.frameLength(), 10U);

    PcmBuffer interleaved(AudioFormat{AudioFormat::CommonFormat::float64, 8000, 2, true}, 10);
    EXPECT_EQ(interleaved.blockCount(), 1U);
    // Interleaved channels share one block: 10 frames × 2 channels × 8 bytes = 160.
    EXPECT_EQ(interleaved.bytes(0).size(), 160U);

    EXPECT_THROW(PcmBuffer(AudioFormat{AudioFormat::CommonFormat::float32, 8000, 0, false}, 1), QuarnError);
    // This would need 64 × 4 × 4294967295 bytes, about 1.1 TB. The refusal must be a QuarnError,
    // not the exception of a failed allocation.
    EXPECT_THROW(PcmBuffer(AudioKit::format(8000, 64), 0xFFFFFFFF), QuarnError);
}

TEST(AudioKit, MuteTable) {
    struct Case {
        const char* value; // nullptr: unset
        bool muted;
    };
    // Only the exact text "1" mutes; it is not trimmed, and words such as true do not count. Set
    // but empty behaves like unset.
    const Case cases[] = {{"1", true},  {"true", false}, {"yes", false},  {"", false},
                          {"0", false}, {" 1", false},   {nullptr, false}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("VEL_MUTE", c.value, 1);
        else
            unsetenv("VEL_MUTE");
        // The variable changes before each call, so isMuted must read it anew every time and may
        // not keep its first answer.
        EXPECT_EQ(AudioKit::isMuted(), c.muted) << (c.value ? c.value : "(unset)");
    }
    unsetenv("VEL_MUTE");
}

} // namespace
