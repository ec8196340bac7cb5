#include "QuarnAI/Audio/FFmpegSupport.h"

#include "QuarnSupport/SystemErrorText.h"

namespace quarn::ffmpeg {

namespace {

// FFmpeg's own codes are tags far below any negated errno value.
constexpr int largestErrno = 4095;

} // namespace

std::string errorText(int code) {
    // A file-system failure (AVERROR(ENOSPC) from a write) in the words every other one is said in.
    if (code < 0 && -code <= largestErrno) return systemErrorText(-code);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    FFmpegLibrary::get().av_strerror(code, text, sizeof text);
    return text;
}

} // namespace quarn::ffmpeg
