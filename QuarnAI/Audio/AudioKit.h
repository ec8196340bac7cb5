#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "QuarnAI/Audio/AudioFormat.h"
#include "QuarnAI/Audio/PcmBuffer.h"

namespace quarn {

// Stateless audio helpers over Float32 non-interleaved PCM buffers and mono sample arrays. Every function
// may run on any thread at the same time as any other.
//
// Sample counts derived from seconds × rate are truncated toward zero. Arguments past the limits (a
// non-finite or negative duration, a rate that is not positive, counts beyond 32 bits) are refused with a
// QuarnError.
struct AudioKit {
    using Samples = std::vector<float>;

    // Float32, non-interleaved.
    static AudioFormat format(double sampleRate, uint32_t channels);
    static Samples silence(double seconds, double sampleRate);
    // One channel per array, padded with zeros to the longest; no arrays give one empty channel.
    static SharedPcmBuffer makeBuffer(const std::vector<Samples>& channels, double sampleRate);
    // A copy of the channel's valid frames; empty when the buffer is not Float32 non-interleaved or has no
    // such channel.
    static Samples samples(const PcmBuffer& buffer, int channel);
    // That channel alone as a new mono Float32 buffer; null when there is no such channel.
    static SharedPcmBuffer copy(const PcmBuffer& buffer, int channel);
    // The same audio as Float32 non-interleaved; null when it cannot be converted.
    static SharedPcmBuffer float32(const PcmBuffer& buffer);
    // Mono Float32 non-interleaved at `sampleRate` (the buffer's own when absent); the very same buffer
    // when it is already in that format. Channels are averaged. Null when it cannot be converted; throws
    // QuarnError when the rate is to change and libsamplerate cannot be loaded.
    static SharedPcmBuffer convert(const SharedPcmBuffer& buffer, std::optional<double> sampleRate = {});
    // Mono samples from one rate to another (libsamplerate); linear interpolation when that fails. Throws
    // QuarnError when libsamplerate cannot be loaded.
    static Samples resample(const Samples& samples, double from, double to);
    // The linear interpolation alone.
    static Samples resampleLinear(const Samples& samples, double from, double to);

    // The whole file as Float32 non-interleaved at its own rate: WAV, FLAC, Ogg and the like through
    // libsndfile, AAC (.m4a), MP3 and others through FFmpeg. Regular files only. Throws QuarnError
    // "오디오를 읽지 못했다: " and the file name, or the loader's error when a library it needs cannot be
    // loaded.
    static SharedPcmBuffer read(const std::filesystem::path& file);
    // Seconds of audio in the file; nullopt when it cannot be read.
    static std::optional<double> duration(const std::filesystem::path& file);
    // Encodes the buffer as AAC at `bitRatePerChannel` × channels bits per second into the container the
    // file's extension names (.m4a). The file is replaced whole: written beside it, then renamed over it.
    // Missing folders are made. Throws QuarnError "오디오를 쓰지 못했다: " and the file name with the cause.
    static void write(const PcmBuffer& buffer, const std::filesystem::path& file, int64_t bitRatePerChannel);

    // Three falling notes (G5, E5, C5) and a short silence; 1.9 s.
    static Samples chime(double sampleRate);
    // Ring-back tone: per ring 1 s of 440 + 480 Hz, then 0.6 s of silence.
    static Samples ringTone(int rings, double sampleRate);

    // True exactly when VEL_MUTE is "1"; players then play at volume 0.
    static bool isMuted();
};

} // namespace quarn
