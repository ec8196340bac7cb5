#include "QuarnAI/Audio/FFmpegSupport.h"

#include <mutex>

namespace quarn::ffmpeg {

void silenceLogging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace quarn::ffmpeg
