#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QuarnAI/Audio/PcmBuffer.h"

struct SRC_STATE_tag;

namespace quarn {

// Converts a stream of buffers in one format into another (channels and rate) with libsamplerate,
// keeping the resampler's state from buffer to buffer so consecutive buffers convert as one continuous
// signal. Not shared between threads.
class StreamConverter {
  public:
    // Null when libsamplerate cannot convert between the two (a rate that is not positive, say). Throws
    // QuarnError when the rates differ and libsamplerate cannot be loaded.
    static std::unique_ptr<StreamConverter> make(const AudioFormat& from, const AudioFormat& to);
    ~StreamConverter();
    StreamConverter(const StreamConverter&) = delete;
    StreamConverter& operator=(const StreamConverter&) = delete;

    // Converts all of `input` into `output` (Float32 non-interleaved in the target format), up to its
    // capacity; its frame length tells how much came out (the resampler may hold a few frames back). False
    // on a resampler error.
    bool convert(const PcmBuffer& input, PcmBuffer& output);

  private:
    StreamConverter(const AudioFormat& from, const AudioFormat& to);

    AudioFormat from_;
    AudioFormat to_;
    double ratio_;
    // One resampler per target channel; none when the rates are equal.
    std::vector<SRC_STATE_tag*> resamplers_;
};

} // namespace quarn
