/*
 * Checks writing audio buffers to m4a files and reading m4a and WAV files back. Tones that went
 * through m4a are compared by the frequency of their middle part, not sample by sample, while WAV
 * samples are compared exactly. Each test works in a temporary folder of its own. Failures are
 * told apart by the message of the QuarnError thrown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <sys/stat.h>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

using namespace quarn;
using quarntest::TempDir;

namespace fs = std::filesystem;

namespace {

// A sine at half amplitude, well below full scale. The count is seconds times rate cut to a whole
// number, so 0.5 s at 44100 Hz gives 22050 samples.
std::vector<float> fileTestTone(double frequency, double seconds, double rate) {
    std::vector<float> samples(static_cast<size_t>(seconds * rate));
    for (size_t index = 0; index < samples.size(); ++index)
        samples[index] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * double(index) / rate));
    return samples;
}

// Measures a frequency from the upward zero crossings, of which n enclose n - 1 whole periods.
// Crossings at 50, 100 and 150 with a rate of 22050 give 2 × 22050 / 100 = 441. Fewer than two
// enclose no period and give 0, which also avoids a division by zero.
double fileTestFrequency(const std::vector<float>& samples, double rate) {
    std::vector<size_t> crossings;
    for (size_t index = 1; index < samples.size(); ++index) {
        if (samples[index - 1] < 0 && samples[index] >= 0) crossings.push_back(index);
    }
    if (crossings.size() < 2) return 0;
    return double(crossings.size() - 1) * rate / double(crossings.back() - crossings.front());
}

// A 16-bit PCM WAV file, written by hand.
std::string wavBytes(const std::vector<int16_t>& interleaved, int channels, int rate) {
    // Copies the number as it lies in memory, which is the byte order of a WAV file only on a
    // little-endian machine.
    auto u32 = [](uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); };
    auto u16 = [](uint16_t value) { return std::string(reinterpret_cast<const char*>(&value), 2); };
    uint32_t dataBytes = static_cast<uint32_t>(interleaved.size() * 2);
    // The 36 counts what follows the RIFF size apart from the samples: 4 for WAVE, 24 for the fmt
    // chunk, 8 for the data chunk's name and size. The data size therefore stands at byte 40 and
    // the samples begin at byte 44, which other tests rely on.
    std::string bytes = "RIFF" + u32(36 + dataBytes) + "WAVE" + "fmt " + u32(16) + u16(1) +
                        u16(static_cast<uint16_t>(channels)) + u32(static_cast<uint32_t>(rate)) +
                        u32(static_cast<uint32_t>(rate * channels * 2)) +
                        u16(static_cast<uint16_t>(channels * 2)) + u16(16) + "data" + u32(dataBytes);
    bytes.append(reinterpret_cast<const char*>(interleaved.data()), dataBytes);
    return bytes;
}

// Gives the message of the QuarnError, or a fixed text that no expected message equals. Exceptions
// of other types pass through and fail the test.
std::string readFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const QuarnError& error) {
        return error.message;
    }
    return "(nothing thrown)";
}

TEST(AudioFile, WriteThenReadKeepsTheTone) {
    TempDir folder;
    // Neither folder exists yet, so writing has to create both.
    auto file = folder / "new/deeper/tone.m4a";
    auto tone = fileTestTone(440, 1, 22050);
    AudioKit::write(*AudioKit::makeBuffer({tone}, 22050), file, 64000);
    ASSERT_TRUE(fs::is_regular_file(file));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644U);

    auto read = AudioKit::read(file);
    EXPECT_EQ(read->format(), AudioKit::format(22050, 1));
    // An encoder may work in fixed blocks and pad the ends, yet reading must give exactly the
    // 22050 frames written.
    EXPECT_EQ(read->frameLength(), 22050U);
    auto samples = AudioKit::samples(*read, 0);
    // The first and last 2000 samples are left out, since encoding can distort the ends of a tone
    // and shift crossings there.
    std::vector<float> middle(samples.begin() + 2000, samples.end() - 2000);
    EXPECT_NEAR(fileTestFrequency(middle, 22050), 440, 440 * 0.02);
    auto seconds = AudioKit::duration(file);
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 1.0, 0.05);
}

TEST(AudioFile, StereoRoundTrip) {
    TempDir folder;
    auto file = folder / "stereo.m4a";
    AudioKit::write(
        *AudioKit::makeBuffer({fileTestTone(440, 0.5, 44100), fileTestTone(880, 0.5, 44100)}, 44100), file,
        64000);
    auto read = AudioKit::read(file);
    EXPECT_EQ(read->format(), AudioKit::format(44100, 2));
    // The two channels carry different tones, so reading the second at 880 Hz shows that they were
    // neither swapped nor mixed.
    auto right = AudioKit::samples(*read, 1);
    std::vector<float> middle(right.begin() + 3000, right.end() - 3000);
    EXPECT_NEAR(fileTestFrequency(middle, 44100), 880, 880 * 0.02);
}

TEST(AudioFile, WriteReplacesAnExistingFileWhole) {
    TempDir folder;
    auto file = folder / "c.m4a";
    quarntest::writeFile(file, "old contents");
    AudioKit::write(*AudioKit::makeBuffer({AudioKit::chime(24000)}, 24000), file, 64000);
    // The chime has 45600 frames at 24000 Hz, which is exactly 1.9 s.
    EXPECT_DOUBLE_EQ(AudioKit::duration(file).value_or(0), 1.9);
    EXPECT_EQ(AudioKit::read(file)->frameLength(), 45600U);

    // A failed write leaves the file as it was and no temporary beside it.
    auto before = quarntest::readFile(file);
    auto message = readFailure([&] { AudioKit::write(*AudioKit::makeBuffer({{0.1F}}, 7), file, 64000); });
    // rfind with position 0 matches only at the start, so the reason inside the brackets is left
    // open.
    EXPECT_EQ(message.rfind("오디오를 쓰지 못했다: c.m4a (", 0), 0U) << message;
    EXPECT_EQ(quarntest::readFile(file), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1U);
}

TEST(AudioFile, WriteConvertsOtherFormats) {
    TempDir folder;
    // The source is 16-bit and interleaved, not the float format of the other tests, so write has
    // to convert it first.
    PcmBuffer ints(AudioFormat{AudioFormat::CommonFormat::int16, 16000, 1, true}, 16000);
    auto bytes = ints.bytes(0);
    for (size_t index = 0; index < 16000; ++index) {
        auto sample =
            static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * 500 * double(index) / 16000));
        std::memcpy(bytes.data() + index * 2, &sample, 2);
    }
    // The capacity only reserves room. The length says how many frames hold audio, so it is set
    // once they are filled.
    ints.setFrameLength(16000);
    AudioKit::write(ints, folder / "ints.m4a", 48000);
    auto read = AudioKit::read(folder / "ints.m4a");
    auto samples = AudioKit::samples(*read, 0);
    std::vector<float> middle(samples.begin() + 2000, samples.end() - 2000);
    EXPECT_NEAR(fileTestFrequency(middle, 16000), 500, 10);
}

TEST(AudioFile, ReadsWav) {
    TempDir folder;
    // Values alternate between left and right, three frames in all, and are divided by 32768:
    // 16384 gives 0.5 and -8192 gives -0.25.
    quarntest::writeFile(folder / "two.wav", wavBytes({16384, -16384, -8192, 8192, 0, 32767}, 2, 8000));
    auto buffer = AudioKit::read(folder / "two.wav");
    EXPECT_EQ(buffer->format(), AudioKit::format(8000, 2));
    EXPECT_EQ(buffer->frameLength(), 3U);
    EXPECT_EQ(AudioKit::samples(*buffer, 0), (std::vector<float>{0.5F, -0.25F, 0}));
    EXPECT_EQ(AudioKit::samples(*buffer, 1)[0], -0.5F);
    EXPECT_DOUBLE_EQ(AudioKit::duration(folder / "two.wav").value_or(0), 3.0 / 8000);
}

TEST(AudioFile, AHeaderThatClaimsTooMuchReadsWhatIsThere) {
    TempDir folder;
    auto bytes = wavBytes(std::vector<int16_t>(100, 8192), 1, 8000);
    // The data chunk claims almost 2 GB.
    const uint32_t claimed = 0x7fffff00;
    std::memcpy(bytes.data() + 40, &claimed, 4);
    quarntest::writeFile(folder / "liar.wav", bytes);
    auto buffer = AudioKit::read(folder / "liar.wav");
    EXPECT_EQ(buffer->frameLength(), 100U);
    // The capacity matters as well as the length: memory must follow the 100 samples present, not
    // the size claimed.
    EXPECT_EQ(buffer->frameCapacity(), 100U);
    EXPECT_EQ(AudioKit::samples(*buffer, 0).back(), 0.25F);
}

TEST(AudioFile, UnreadableFiles) {
    TempDir folder;
    quarntest::writeFile(folder / "junk.m4a", std::string(4096, 'x'));
    // Thirty bytes end inside the fmt chunk, which runs from byte 12 to 36, so the file has no
    // data chunk at all.
    quarntest::writeFile(folder / "cut.wav", wavBytes(std::vector<int16_t>(100, 5), 1, 8000).substr(0, 30));
    fs::create_directories(folder / "folder.wav");
    // Opening a pipe for reading normally waits for a writer, and none comes here. Reading must
    // turn it away without waiting, or the test would hang.
    ASSERT_EQ(mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
    for (const char* name : {"missing.wav", "junk.m4a", "cut.wav", "folder.wav", "pipe.wav"}) {
        EXPECT_EQ(readFailure([&] { AudioKit::read(folder / name); }),
                  std::string("오디오를 읽지 못했다: ") + name);
        // The same files give duration no value, where read throws.
        EXPECT_FALSE(AudioKit::duration(folder / name)) << name;
    }
}

} // namespace
