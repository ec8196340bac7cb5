#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

// FFmpeg's functions the audio code calls, by library, each loaded from the library named.
#define QUARN_FFMPEG_AVUTIL_FUNCTIONS(X)                                                                     \
    X(av_log_set_level)                                                                                      \
    X(av_strerror)                                                                                           \
    X(av_dict_set)                                                                                           \
    X(av_dict_free)                                                                                          \
    X(av_frame_alloc)                                                                                        \
    X(av_frame_free)                                                                                         \
    X(av_frame_unref)                                                                                        \
    X(av_frame_get_buffer)                                                                                   \
    X(av_channel_layout_default)                                                                             \
    X(av_channel_layout_copy)
#define QUARN_FFMPEG_SWRESAMPLE_FUNCTIONS(X)                                                                 \
    X(swr_alloc_set_opts2)                                                                                   \
    X(swr_init)                                                                                              \
    X(swr_convert)                                                                                           \
    X(swr_free)
#define QUARN_FFMPEG_AVCODEC_FUNCTIONS(X)                                                                    \
    X(avcodec_find_encoder_by_name)                                                                          \
    X(avcodec_alloc_context3)                                                                                \
    X(avcodec_free_context)                                                                                  \
    X(avcodec_parameters_to_context)                                                                         \
    X(avcodec_parameters_from_context)                                                                       \
    X(avcodec_open2)                                                                                         \
    X(avcodec_send_packet)                                                                                   \
    X(avcodec_receive_frame)                                                                                 \
    X(avcodec_send_frame)                                                                                    \
    X(avcodec_receive_packet)                                                                                \
    X(av_packet_alloc)                                                                                       \
    X(av_packet_free)                                                                                        \
    X(av_packet_unref)                                                                                       \
    X(av_packet_rescale_ts)
#define QUARN_FFMPEG_AVFORMAT_FUNCTIONS(X)                                                                   \
    X(avformat_open_input)                                                                                   \
    X(avformat_close_input)                                                                                  \
    X(avformat_find_stream_info)                                                                             \
    X(av_find_best_stream)                                                                                   \
    X(av_read_frame)                                                                                         \
    X(avformat_alloc_output_context2)                                                                        \
    X(avformat_free_context)                                                                                 \
    X(avformat_new_stream)                                                                                   \
    X(avformat_write_header)                                                                                 \
    X(av_interleaved_write_frame)                                                                            \
    X(av_write_trailer)                                                                                      \
    X(avio_open)                                                                                             \
    X(avio_closep)

namespace quarn::ffmpeg {

// FFmpeg, loaded on first use instead of linked: its libraries pull in some hundred codec libraries
// that every program would otherwise load at start, whether it touches audio or not. The headers still
// give the types and prototypes, so each function keeps its own signature.
//
// Loaded libraries stay loaded for the life of the process; the functions may be called from any thread.
class FFmpegLibrary {
  public:
    // The sonames to load, in an order where each comes after the ones it needs.
    struct Sonames {
        std::string avutil;
        std::string swresample;
        std::string avcodec;
        std::string avformat;
    };
    // The sonames of the FFmpeg whose headers we are built against.
    static Sonames builtSonames();

    // The process's copy, loaded on the first call. A missing library or function throws QuarnError
    // "FFmpeg 라이브러리를 불러오지 못했다: " with the library's soname (and the function), and is tried
    // again on the next call.
    static const FFmpegLibrary& get();

    // Loads the given libraries and every function; throws as get() does.
    explicit FFmpegLibrary(const Sonames& sonames);

#define QUARN_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    QUARN_FFMPEG_AVUTIL_FUNCTIONS(QUARN_FFMPEG_POINTER)
    QUARN_FFMPEG_SWRESAMPLE_FUNCTIONS(QUARN_FFMPEG_POINTER)
    QUARN_FFMPEG_AVCODEC_FUNCTIONS(QUARN_FFMPEG_POINTER)
    QUARN_FFMPEG_AVFORMAT_FUNCTIONS(QUARN_FFMPEG_POINTER)
#undef QUARN_FFMPEG_POINTER
};

} // namespace quarn::ffmpeg
