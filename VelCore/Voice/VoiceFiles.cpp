#include "VelCore/Voice/VoiceFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Voice/ScratchFolder.h"

namespace vel {

namespace {

// 36 + 2n must fit the RIFF size field.
constexpr uint64_t maxWAVSamples = 2147483629;

void appendLittleEndian(std::string& data, uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index)
        data.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
}

int16_t pcm16(float sample) {
    // NaN fails every comparison, so it lands here too.
    if (!(sample < 1.0F)) return 32767;
    return static_cast<int16_t>(std::max(sample, -1.0F) * 32767.0F);
}

// The shortest text that reads back as the rate, "1e+300" rather than three hundred digits.
std::string wavRateText(double rate) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, rate);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

} // namespace

std::string wavData(std::span<const float> samples, double sampleRate) {
    if (!(sampleRate >= 1.0) || !(sampleRate < 2147483648.0))
        throw quarn::QuarnError("WAV 표본 빈도가 알맞지 않다: " + wavRateText(sampleRate));
    if (samples.size() > maxWAVSamples) throw quarn::QuarnError("WAV 파일에 담기에 오디오가 너무 길다");
    auto rate = static_cast<uint32_t>(sampleRate);
    auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string data;
    data.reserve(44 + dataBytes);
    data += "RIFF";
    appendLittleEndian(data, 36 + dataBytes, 4);
    data += "WAVEfmt ";
    appendLittleEndian(data, 16, 4);
    appendLittleEndian(data, 1, 2);
    appendLittleEndian(data, 1, 2);
    appendLittleEndian(data, rate, 4);
    appendLittleEndian(data, rate * 2, 4);
    appendLittleEndian(data, 2, 2);
    appendLittleEndian(data, 16, 2);
    data += "data";
    appendLittleEndian(data, dataBytes, 4);
    for (float sample : samples)
        appendLittleEndian(data, static_cast<uint16_t>(pcm16(sample)), 2);
    return data;
}

void writeWAV(std::span<const float> samples, const std::filesystem::path& file, double sampleRate) {
    // The worker may read the file the moment its name is sent, so it never sees a half-written one.
    quarn::writeAtomically(file, wavData(samples, sampleRate));
}

void removeItemIfPresent(const std::filesystem::path& file) noexcept {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

std::filesystem::path privateScratchFolder() {
    return ScratchFolder::ofThisProgram();
}

} // namespace vel
