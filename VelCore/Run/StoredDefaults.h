#pragma once

#include <string_view>

// The starting values of the core's types, in one place so that every type starts alike. The types take
// them when they are made; their makers never pass them. The memory figure the preparer and the voice
// choices work with is VoiceEngineChoice::physicalMemory(), the one rule for VEL_MEMORY_GB.
namespace vel::StoredDefaults {

// The speech segmenter in front of recognition by the voice worker.
namespace SpeechSegmenter {
// Seconds of quiet frames that end an open segment.
inline constexpr double silenceToEnd = 0.6;
// Longest segment in seconds; a segment that reaches it is closed.
inline constexpr double maxLength = 15.0;
// Seconds between two partial results of an open segment.
inline constexpr double volatileEvery = 1.5;
// Shortest segment in seconds that gives a final result.
inline constexpr double minimumSpeech = 0.25;
// Seconds of audio kept before the frame where speech was detected, and after the last loud frame.
inline constexpr double preRoll = 0.2;
inline constexpr double tail = 0.15;
// Lowest frame loudness (root mean square) that counts as speech; the threshold is the larger of this
// and 3.5 times the noise estimate.
inline constexpr float floorThreshold = 0.012f;
inline constexpr float noiseFactor = 3.5f;
// Starting background loudness; each quiet frame moves it to 0.95 × itself + 0.05 × the frame.
inline constexpr float noise = 0.003f;
inline constexpr float noiseKeep = 0.95f;
inline constexpr float noiseTake = 0.05f;
} // namespace SpeechSegmenter

// The format every buffer is converted to before the segmenter: 32-bit float, mono, not interleaved.
namespace RecognitionFormat {
inline constexpr double sampleRate = 16000;
inline constexpr int channels = 1;
inline constexpr bool interleaved = false;
} // namespace RecognitionFormat

// The date the accounting assistant's ledger tools treat as today.
inline constexpr std::string_view ledgerToday = "2026-10-01";
// Page margin of generated PDF documents, in points.
inline constexpr double pdfMargin = 48;
// Pictures drawn for one image request; the image screen lays out that many slots.
inline constexpr int pictureCount = 2;

} // namespace vel::StoredDefaults
