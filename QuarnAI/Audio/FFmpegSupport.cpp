#include "QuarnAI/Audio/FFmpegSupport.h"

namespace quarn::ffmpeg {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    FFmpegLibrary::get().av_strerror(code, text, sizeof text);
    return text;
}

} // namespace quarn::ffmpeg
