/*
 * Decodes an audio file into planar 32-bit floats at its own sample rate, or finds just its
 * length. libsndfile is tried first, and FFmpeg gets the files that libsndfile does not open. On
 * either path the header is validated, the samples are gathered in one vector per channel, and
 * those vectors are copied into a PcmBuffer at the end. An opener returns nullopt for a file it
 * cannot handle, so the next one can try, whereas a failure during decoding throws and ends the
 * read.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Audio/FFmpegSupport.h"
#include "QuarnAI/Audio/SndfileLibrary.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

namespace fs = std::filesystem;

// More channels than any recording we handle; a hostile header may claim thousands.
constexpr int maxChannels = 64;
// Demuxers that hold plain audio; playlists and the like that open further files or addresses are not
// among them.
constexpr const char* audioDemuxers = "mov,mp3,aac,wav,flac,ogg,matroska,webm,w64,aiff,caf";

// What the libsndfile header claims about the recording; openSndfile fills it only after checking
// the ranges, so the rate and channel count are above zero and can be divided by.
struct AudioSource {
    double sampleRate = 0;
    uint32_t channels = 0;
    int64_t frames = 0;
};

// Names the file without its directory.
QuarnError readFailure(const fs::path& file) {
    return QuarnError("오디오를 읽지 못했다: " + file.filename().string());
}

// The error_code overload makes a missing or inaccessible path count as not regular instead of
// throwing, so both callers handle it like a directory or a pipe.
bool isRegularFile(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error);
}

// Closes the handle on every way out, including the early returns in openSndfile; unique_ptr does
// not call it for a null handle.
struct SndfileCloser {
    void operator()(SNDFILE* handle) const { SndfileLibrary::get().sf_close(handle); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// Throws when libsndfile cannot be loaded; nullopt when it cannot read the file.
std::optional<std::pair<Sndfile, AudioSource>> openSndfile(const fs::path& file) {
    SF_INFO info{};
    Sndfile handle(SndfileLibrary::get().sf_open(file.c_str(), SFM_READ, &info));
    if (!handle) return std::nullopt;
    // A file refused here is still offered to FFmpeg by the callers, and openFFmpeg applies the
    // same channel limit.
    if (info.channels <= 0 || info.channels > maxChannels || info.samplerate <= 0 || info.frames < 0)
        return std::nullopt;
    return std::pair{std::move(handle),
                     AudioSource{double(info.samplerate), static_cast<uint32_t>(info.channels), info.frames}};
}

// Most floats a read keeps: the limit PcmBuffer has, checked as samples arrive, so a header that claims
// more than the file holds costs nothing.
constexpr size_t maxReadBytes = size_t{1} << 31;

// The channels as they arrive, grown chunk by chunk rather than sized by what the header claims.
SharedPcmBuffer bufferFromPlanes(const std::vector<std::vector<float>>& planes, double sampleRate) {
    // Needs at least one plane and planes of equal length, which both decoders ensure by appending
    // the same number of frames to each. The cast cannot lose frames: even mono stops at 2^31 / 4
    // = 536870912 frames.
    auto frames = static_cast<uint32_t>(planes[0].size());
    // A capacity of at least one frame is requested even for an empty recording; the real length,
    // possibly 0, is set after the copy.
    auto buffer = std::make_shared<PcmBuffer>(
        AudioKit::format(sampleRate, static_cast<uint32_t>(planes.size())), std::max<uint32_t>(frames, 1));
    for (size_t channel = 0; channel < planes.size(); ++channel)
        std::copy(planes[channel].begin(), planes[channel].end(),
                  buffer->floatChannel(static_cast<uint32_t>(channel)).begin());
    buffer->setFrameLength(frames);
    return buffer;
}

// Reads interleaved chunks and splits them into planes. The result is complete or an exception: a
// file that ends before its claimed frame count is not returned shortened.
SharedPcmBuffer readSndfile(Sndfile handle, const AudioSource& source, const fs::path& file) {
    if (source.frames > std::numeric_limits<uint32_t>::max()) throw readFailure(file);
    // The byte limit turned into frames per channel, for stereo 2^31 / (4 * 2) = 268435456.
    // Checking the claimed count against it first bounds the reserve below.
    const size_t maxFrames = maxReadBytes / (sizeof(float) * source.channels);
    if (size_t(source.frames) > maxFrames) throw readFailure(file);
    const auto& library = SndfileLibrary::get();
    constexpr sf_count_t chunk = 16384;
    std::vector<float> interleaved(size_t{chunk} * source.channels);
    std::vector<std::vector<float>> planes(source.channels);
    // Room for the whole file at once: growing chunk by chunk would copy the planes over and over.
    for (auto& plane : planes)
        plane.reserve(size_t(source.frames));
    size_t done = 0;
    while (done < size_t(source.frames)) {
        // sf_readf_float counts frames, not single samples, so the buffer holds chunk * channels
        // floats. A file of 40000 frames is read as 16384, 16384 and 7232.
        sf_count_t got = library.sf_readf_float(
            handle.get(), interleaved.data(), std::min<sf_count_t>(chunk, source.frames - sf_count_t(done)));
        // Zero or less means no more data; leaving the loop prevents it from spinning, and the
        // comparison after it turns a short read into an error.
        if (got <= 0) break;
        for (uint32_t channel = 0; channel < source.channels; ++channel) {
            auto& plane = planes[channel];
            // In stereo, frame 3 of channel 1 sits at index 3 * 2 + 1 = 7.
            for (sf_count_t frame = 0; frame < got; ++frame)
                plane.push_back(interleaved[size_t(frame) * source.channels + channel]);
        }
        done += size_t(got);
    }
    if (done != size_t(source.frames)) throw readFailure(file);
    return bufferFromPlanes(planes, source.sampleRate);
}

// An opened container with the chosen audio stream. The stream index and the codec are valid only
// once openFFmpeg has returned it; the codec belongs to FFmpeg and is not freed here.
struct FFmpegInput {
    ffmpeg::Input input;
    int stream = -1;
    const AVCodec* codec = nullptr;
};

// Throws when FFmpeg cannot be loaded; nullopt when it cannot read the file.
std::optional<FFmpegInput> openFFmpeg(const fs::path& file) {
    const auto& library = ffmpeg::FFmpegLibrary::get();
    AVDictionary* options = nullptr;
    // Restricts FFmpeg to local files and to the listed demuxers, so that a file's content cannot
    // make it open a network address.
    library.av_dict_set(&options, "protocol_whitelist", "file", 0);
    library.av_dict_set(&options, "format_whitelist", audioDemuxers, 0);
    AVFormatContext* raw = nullptr;
    // "file:" keeps a name with a colon from being read as another protocol.
    int status = library.avformat_open_input(&raw, ("file:" + file.string()).c_str(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it has to be
    // freed whether the open succeeded or not.
    library.av_dict_free(&options);
    // On failure FFmpeg has already freed the context, so there is nothing to close. After success
    // the context is wrapped at once, and each later return closes it.
    if (status < 0) return std::nullopt;
    FFmpegInput opened{ffmpeg::Input(raw)};
    // Some formats carry too little in their header; this reads ahead to fill in the stream
    // parameters that are checked below.
    if (library.avformat_find_stream_info(raw, nullptr) < 0) return std::nullopt;
    // Lets FFmpeg choose among the audio streams and also look up a decoder for its choice.
    opened.stream = library.av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &opened.codec, 0);
    if (opened.stream < 0 || !opened.codec) return std::nullopt;
    const auto* parameters = raw->streams[opened.stream]->codecpar;
    if (parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0 ||
        parameters->ch_layout.nb_channels > maxChannels)
        return std::nullopt;
    return opened;
}

// Decodes every frame of the stream into planar floats at the stream's own rate.
SharedPcmBuffer readFFmpeg(FFmpegInput opened, const fs::path& file) {
    const auto& library = ffmpeg::FFmpegLibrary::get();
    const auto* parameters = opened.input->streams[opened.stream]->codecpar;
    ffmpeg::Codec codec(library.avcodec_alloc_context3(opened.codec));
    if (!codec || library.avcodec_parameters_to_context(codec.get(), parameters) < 0 ||
        library.avcodec_open2(codec.get(), opened.codec, nullptr) < 0)
        throw readFailure(file);
    // Taken from the opened decoder, which may report other values than the container did, and
    // therefore checked again.
    int channels = codec->ch_layout.nb_channels;
    int rate = codec->sample_rate;
    if (channels <= 0 || channels > maxChannels || rate <= 0) throw readFailure(file);

    std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
    // Created with the first decoded frame, because the sample format is taken from that frame.
    // Rate and layout are the same on both sides, so it only converts samples to planar float.
    ffmpeg::Resampler resampler;
    ffmpeg::Frame frame(library.av_frame_alloc());
    ffmpeg::Packet packet(library.av_packet_alloc());
    const size_t maxFrames = maxReadBytes / (sizeof(float) * static_cast<size_t>(channels));

    // Takes out the frames the decoder has ready and appends them to the planes. EAGAIN means it
    // wants another packet, and EOF that it is fully flushed; both end the loop normally.
    auto drain = [&] {
        while (true) {
            int status = library.avcodec_receive_frame(codec.get(), frame.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) throw readFailure(file);
            // The planes and the resampler are set up for one channel count and one rate, so a
            // stream that changes either midway is refused.
            if (frame->ch_layout.nb_channels != channels || frame->sample_rate != rate)
                throw readFailure(file);
            if (!resampler) {
                SwrContext* raw = nullptr;
                if (library.swr_alloc_set_opts2(&raw, &frame->ch_layout, AV_SAMPLE_FMT_FLTP, rate,
                                                &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                                rate, 0, nullptr) < 0)
                    throw readFailure(file);
                resampler.reset(raw);
                if (library.swr_init(raw) < 0) throw readFailure(file);
            }
            size_t start = planes[0].size();
            size_t count = static_cast<size_t>(frame->nb_samples);
            // Checked before the planes grow, so the limit holds whatever length the container
            // claims.
            if (start + count > maxFrames) throw readFailure(file);
            std::vector<uint8_t*> outputs;
            for (auto& plane : planes) {
                plane.resize(start + count);
                // The pointers are collected anew for each frame because resize may move a plane's
                // storage.
                outputs.push_back(reinterpret_cast<uint8_t*>(plane.data() + start));
            }
            int converted =
                library.swr_convert(resampler.get(), outputs.data(), frame->nb_samples,
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (converted < 0) throw readFailure(file);
            // Cuts the planes back to what was really converted, which keeps them equally long and
            // free of trailing filler.
            for (auto& plane : planes)
                plane.resize(start + static_cast<size_t>(converted));
            library.av_frame_unref(frame.get());
        }
    };

    while (library.av_read_frame(opened.input.get(), packet.get()) >= 0) {
        bool ours = packet->stream_index == opened.stream;
        int status = ours ? library.avcodec_send_packet(codec.get(), packet.get()) : 0;
        // The decoder keeps its own reference to the data it needs, so the packet can be released
        // before the status is examined, also for packets of other streams.
        library.av_packet_unref(packet.get());
        if (status < 0 && status != AVERROR(EAGAIN)) throw readFailure(file);
        if (ours) drain();
    }
    // A null packet tells the decoder that the input has ended; without it, frames it still holds
    // back would be missing from the end.
    library.avcodec_send_packet(codec.get(), nullptr);
    drain();

    // The encoder pads its last frame; the container's duration says where the audio really ends.
    const AVStream* stream = opened.input->streams[opened.stream];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        auto length =
            static_cast<size_t>(std::llround(double(stream->duration) * av_q2d(stream->time_base) * rate));
        // Only ever shortens. With a duration of 48000 in units of 1/48000 s at 48000 Hz, 47
        // decoded frames of 1024 samples give 48128, and the last 128 are dropped.
        if (length > 0 && length < planes[0].size()) {
            for (auto& plane : planes)
                plane.resize(length);
        }
    }
    return bufferFromPlanes(planes, rate);
}

} // namespace

// The fallback depends on opening alone: once libsndfile has opened a file, an error while reading
// it is final and FFmpeg is not asked.
SharedPcmBuffer AudioKit::read(const fs::path& file) {
    if (!isRegularFile(file)) throw readFailure(file);
    if (auto opened = openSndfile(file)) return readSndfile(std::move(opened->first), opened->second, file);
    if (auto opened = openFFmpeg(file)) return readFFmpeg(std::move(*opened), file);
    throw readFailure(file);
}

// Goes from cheap to costly: the libsndfile header, the stream's duration, the container's
// duration, and finally a full decode. Failures to open or decode give nullopt rather than an
// exception.
std::optional<double> AudioKit::duration(const fs::path& file) {
    if (!isRegularFile(file)) return std::nullopt;
    std::optional<FFmpegInput> opened;
    try {
        if (auto sndfile = openSndfile(file))
            return double(sndfile->second.frames) / sndfile->second.sampleRate;
        opened = openFFmpeg(file);
    } catch (const QuarnError&) {
        return std::nullopt;
    }
    if (!opened) return std::nullopt;
    const AVStream* stream = opened->input->streams[opened->stream];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
        return double(stream->duration) * av_q2d(stream->time_base);
    // The container's duration is in AV_TIME_BASE units, a millionth of a second each, so 2500000
    // gives 2.5 seconds.
    if (opened->input->duration != AV_NOPTS_VALUE && opened->input->duration >= 0)
        return double(opened->input->duration) / AV_TIME_BASE;
    // Neither header states a length, so the file is decoded just to count its frames.
    try {
        auto buffer = readFFmpeg(std::move(*opened), file);
        return double(buffer->frameLength()) / buffer->format().sampleRate;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace quarn
