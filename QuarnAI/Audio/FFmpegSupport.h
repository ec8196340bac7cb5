#pragma once

#include <memory>
#include <string>

#include "QuarnAI/Audio/FFmpegLibrary.h"

namespace quarn::ffmpeg {

// The text for an FFmpeg error code: a system error (AVERROR(errno)) in the system's Korean words
// ("디스크 공간이 모자라다"), FFmpeg's own errors in its text. Only after FFmpegLibrary::get() has succeeded.
std::string errorText(int code);

// The deleters run only on what the loaded library made, so get() no longer throws for them.
struct InputCloser {
    void operator()(AVFormatContext* context) const { FFmpegLibrary::get().avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { FFmpegLibrary::get().avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { FFmpegLibrary::get().av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { FFmpegLibrary::get().av_packet_free(&packet); }
};
struct ResamplerFreer {
    void operator()(SwrContext* context) const { FFmpegLibrary::get().swr_free(&context); }
};

using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;

} // namespace quarn::ffmpeg
