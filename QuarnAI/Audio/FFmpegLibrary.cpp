/*
 * Loads four FFmpeg libraries at run time and fills one function pointer for each name in the
 * header's lists. The first successful get() builds the table and silences FFmpeg's logging, and
 * later calls return the same object. The names to load come from the version macros of the
 * headers compiled in.
 */
#include "QuarnAI/Audio/FFmpegLibrary.h"

#include "QuarnSupport/SharedLibrary.h"

namespace quarn::ffmpeg {

namespace {

// "avutil" with major 7 becomes "libavutil.so.7".
std::string ffmpegSoname(const char* library, int major) {
    return "lib" + std::string(library) + ".so." + std::to_string(major);
}

} // namespace

// Taking the major from the headers keeps the struct layouts compiled here in step with the
// library loaded.
FFmpegLibrary::Sonames FFmpegLibrary::builtSonames() {
    return {ffmpegSoname("avutil", LIBAVUTIL_VERSION_MAJOR),
            ffmpegSoname("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
            ffmpegSoname("avcodec", LIBAVCODEC_VERSION_MAJOR),
            ffmpegSoname("avformat", LIBAVFORMAT_VERSION_MAJOR)};
}

const FFmpegLibrary& FFmpegLibrary::get() {
    // A static whose initialisation throws is initialised again on the next call.
    static const FFmpegLibrary library = [] {
        FFmpegLibrary loaded(builtSonames());
        // FFmpeg writes its own diagnostics to standard error; ours go into the errors we throw.
        loaded.av_log_set_level(AV_LOG_QUIET);
        return loaded;
    }();
    return library;
}

// These handles end with the constructor while the pointers live on, which works because loaded
// libraries stay loaded.
FFmpegLibrary::FFmpegLibrary(const Sonames& sonames) {
    SharedLibrary avutil("FFmpeg", sonames.avutil);
    SharedLibrary swresample("FFmpeg", sonames.swresample);
    SharedLibrary avcodec("FFmpeg", sonames.avcodec);
    SharedLibrary avformat("FFmpeg", sonames.avformat);
// #name supplies the symbol to look up and name the member to fill, so a function added to a
// header list is both declared and resolved.
#define QUARN_FFMPEG_RESOLVE_AVUTIL(name) avutil.resolve(#name, name);
#define QUARN_FFMPEG_RESOLVE_SWRESAMPLE(name) swresample.resolve(#name, name);
#define QUARN_FFMPEG_RESOLVE_AVCODEC(name) avcodec.resolve(#name, name);
#define QUARN_FFMPEG_RESOLVE_AVFORMAT(name) avformat.resolve(#name, name);
    QUARN_FFMPEG_AVUTIL_FUNCTIONS(QUARN_FFMPEG_RESOLVE_AVUTIL)
    QUARN_FFMPEG_SWRESAMPLE_FUNCTIONS(QUARN_FFMPEG_RESOLVE_SWRESAMPLE)
    QUARN_FFMPEG_AVCODEC_FUNCTIONS(QUARN_FFMPEG_RESOLVE_AVCODEC)
    QUARN_FFMPEG_AVFORMAT_FUNCTIONS(QUARN_FFMPEG_RESOLVE_AVFORMAT)
#undef QUARN_FFMPEG_RESOLVE_AVUTIL
#undef QUARN_FFMPEG_RESOLVE_SWRESAMPLE
#undef QUARN_FFMPEG_RESOLVE_AVCODEC
#undef QUARN_FFMPEG_RESOLVE_AVFORMAT
}

} // namespace quarn::ffmpeg
