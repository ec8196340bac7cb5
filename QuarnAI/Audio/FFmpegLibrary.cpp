#include "QuarnAI/Audio/FFmpegLibrary.h"

#include <dlfcn.h>

#include "QuarnSupport/QuarnError.h"

namespace quarn::ffmpeg {

namespace {

QuarnError ffmpegLoadFailure(const std::string& soname) {
    return QuarnError("FFmpeg 라이브러리를 불러오지 못했다: " + soname);
}

// Never closed: FFmpeg keeps threads and global state that must not outlive its code, and the
// libraries are wanted again by the next read or write anyway.
void* openFFmpegLibrary(const std::string& soname) {
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw ffmpegLoadFailure(soname);
    return handle;
}

template <typename Function>
void resolveFFmpegFunction(void* library, const std::string& soname, const char* name, Function& function) {
    void* symbol = dlsym(library, name);
    if (!symbol) throw ffmpegLoadFailure(soname + " (" + name + ")");
    function = reinterpret_cast<Function>(symbol);
}

std::string ffmpegSoname(const char* library, int major) {
    return "lib" + std::string(library) + ".so." + std::to_string(major);
}

} // namespace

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

FFmpegLibrary::FFmpegLibrary(const Sonames& sonames) {
    void* avutil = openFFmpegLibrary(sonames.avutil);
    void* swresample = openFFmpegLibrary(sonames.swresample);
    void* avcodec = openFFmpegLibrary(sonames.avcodec);
    void* avformat = openFFmpegLibrary(sonames.avformat);
#define QUARN_FFMPEG_RESOLVE_AVUTIL(name) resolveFFmpegFunction(avutil, sonames.avutil, #name, name);
#define QUARN_FFMPEG_RESOLVE_SWRESAMPLE(name)                                                                \
    resolveFFmpegFunction(swresample, sonames.swresample, #name, name);
#define QUARN_FFMPEG_RESOLVE_AVCODEC(name) resolveFFmpegFunction(avcodec, sonames.avcodec, #name, name);
#define QUARN_FFMPEG_RESOLVE_AVFORMAT(name) resolveFFmpegFunction(avformat, sonames.avformat, #name, name);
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
