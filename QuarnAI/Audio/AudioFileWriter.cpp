/*
 * Encodes a PcmBuffer as AAC into a container chosen by the target's extension. AudioKit::write
 * validates the format, converts the samples to planar floats if needed, and lets AacWriter encode
 * into a temporary file beside the target, which is committed only after the encoder has finished
 * and closed it. AacWriter opens everything in its constructor and takes one write call, which
 * also flushes the encoder and completes the container. Failures inside are raised as WriteFailure
 * and leave as QuarnError with the file's name.
 */
#include <limits>
#include <system_error>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Audio/FFmpegSupport.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/SystemErrorText.h"

namespace quarn {

namespace {

namespace fs = std::filesystem;

// Why a write failed, before the file's name is put in front of it.
struct WriteFailure {
    std::string cause;
};

// Turns a negative FFmpeg status into a WriteFailure made of the step's name and FFmpeg's own
// error text; zero and positive results pass.
void check(int status, const char* what) {
    if (status < 0) throw WriteFailure{std::string(what) + ": " + ffmpeg::errorText(status)};
}

struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        const auto& library = ffmpeg::FFmpegLibrary::get();
        // The file was opened separately with avio_open, and freeing the context would not close
        // it. After a successful write it is already closed and pb is null.
        if (context->pb) library.avio_closep(&context->pb);
        library.avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

class AacWriter {
  public:
    AacWriter(const fs::path& target, const fs::path& temporary, double sampleRate, uint32_t channels,
              int64_t bitRate)
        : library_(ffmpeg::FFmpegLibrary::get()) {
        AVFormatContext* raw = nullptr;
        // The container follows the target's extension; the bytes go to the temporary file.
        check(library_.avformat_alloc_output_context2(&raw, nullptr, nullptr, target.c_str()), "컨테이너");
        // Owned from here on, so a throw later in the constructor still releases the context.
        output_.reset(raw);
        const AVCodec* encoder = library_.avcodec_find_encoder_by_name("aac");
        if (!encoder) throw WriteFailure{"AAC 인코더가 없다"};
        codec_.reset(library_.avcodec_alloc_context3(encoder));
        if (!codec_) throw WriteFailure{"AAC 인코더"};
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = static_cast<int>(sampleRate);
        library_.av_channel_layout_default(&codec_->ch_layout, static_cast<int>(channels));
        codec_->bit_rate = bitRate;
        // One tick per sample, which lets write use the sample position directly as the timestamp.
        codec_->time_base = AVRational{1, codec_->sample_rate};
        // Containers with this flag keep the codec's setup data in their header instead of in the
        // stream. The encoder has to know before it is opened.
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(library_.avcodec_open2(codec_.get(), encoder, nullptr), "AAC 인코더");

        stream_ = library_.avformat_new_stream(output_.get(), nullptr);
        if (!stream_) throw WriteFailure{"스트림"};
        check(library_.avcodec_parameters_from_context(stream_->codecpar, codec_.get()), "스트림");
        // Only a request: avformat_write_header may choose another time base, which is why drain
        // rescales each packet.
        stream_->time_base = codec_->time_base;
        check(library_.avio_open(&output_->pb, ("file:" + temporary.string()).c_str(), AVIO_FLAG_WRITE),
              "파일");
        check(library_.avformat_write_header(output_.get(), nullptr), "헤더");
        frame_.reset(library_.av_frame_alloc());
        packet_.reset(library_.av_packet_alloc());
        if (!frame_ || !packet_) throw WriteFailure{"메모리"};
    }

    // Expects planar floats with the channel count given to the constructor. It can be called only
    // once, since it ends by flushing the encoder and closing the file.
    void write(const PcmBuffer& buffer) {
        uint32_t frames = buffer.frameLength();
        uint32_t channels = buffer.format().channels;
        // The encoder takes a fixed number of samples per frame, with only the last one allowed to
        // be shorter. At 1024, a buffer of 2500 is sent as 1024, 1024 and 452, with timestamps 0,
        // 1024 and 2048.
        auto frameSize = static_cast<uint32_t>(codec_->frame_size > 0 ? codec_->frame_size : 1024);
        for (uint32_t start = 0; start < frames; start += frameSize) {
            uint32_t count = std::min(frameSize, frames - start);
            // Drops the previous samples and resets the fields, so format, rate and layout are
            // filled in again before av_frame_get_buffer, which sizes the new memory from them.
            library_.av_frame_unref(frame_.get());
            frame_->nb_samples = static_cast<int>(count);
            frame_->format = codec_->sample_fmt;
            frame_->sample_rate = codec_->sample_rate;
            check(library_.av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout), "프레임");
            check(library_.av_frame_get_buffer(frame_.get(), 0), "프레임");
            for (uint32_t channel = 0; channel < channels; ++channel) {
                auto source = buffer.floatChannel(channel).subspan(start, count);
                std::copy(source.begin(), source.end(),
                          reinterpret_cast<float*>(frame_->extended_data[channel]));
            }
            frame_->pts = start;
            check(library_.avcodec_send_frame(codec_.get(), frame_.get()), "인코딩");
            drain();
        }
        // A null frame marks the end of the input, so that the encoder hands out the packets it
        // still holds.
        check(library_.avcodec_send_frame(codec_.get(), nullptr), "인코딩");
        drain();
        // Must follow the last packet, because the trailer completes the container with data known
        // only at the end.
        check(library_.av_write_trailer(output_.get()), "마무리");
        // Closed here rather than left to OutputCloser so that an error in writing out the last
        // bytes is reported.
        check(library_.avio_closep(&output_->pb), "파일");
    }

  private:
    // Moves the finished packets from the encoder to the container until the encoder needs more
    // input or has been flushed completely.
    void drain() {
        while (true) {
            int status = library_.avcodec_receive_packet(codec_.get(), packet_.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            check(status, "인코딩");
            // From ticks of one sample to the time base the container settled on; otherwise the
            // timestamps would play at the wrong speed.
            library_.av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            check(library_.av_interleaved_write_frame(output_.get(), packet_.get()), "쓰기");
        }
    }

    const ffmpeg::FFmpegLibrary& library_;
    Output output_;
    ffmpeg::Codec codec_;
    // Belongs to output_ and is freed with it.
    AVStream* stream_ = nullptr;
    ffmpeg::Frame frame_;
    ffmpeg::Packet packet_;
};

} // namespace

void AudioKit::write(const PcmBuffer& buffer, const fs::path& file, int64_t bitRatePerChannel) {
    const auto name = file.filename().string();
    try {
        uint32_t channels = buffer.format().channels;
        double rate = buffer.format().sampleRate;
        // Zero channels is tested first because the last test divides by the count. That test
        // ensures the product passed to AacWriter fits: 64000 per channel in stereo asks for
        // 128000 in total.
        if (channels == 0 || bitRatePerChannel <= 0 ||
            bitRatePerChannel > std::numeric_limits<int64_t>::max() / channels)
            throw WriteFailure{"비트레이트가 올바르지 않다"};
        // The encoder takes a whole number of hertz, so 44100.5 is refused. The negated range test
        // also catches NaN and comes before the cast, which would be undefined for values outside
        // int.
        if (!(rate >= 1 && rate <= std::numeric_limits<int>::max()) || rate != static_cast<int>(rate))
            throw WriteFailure{"샘플 레이트가 올바르지 않다"};
        SharedPcmBuffer converted;
        // Points at the caller's buffer when it is already planar float, which saves a copy;
        // otherwise at the converted one, which converted keeps alive until the end.
        const PcmBuffer* floats = &buffer;
        if (!buffer.format().isFloat32NonInterleaved()) {
            converted = float32(buffer);
            if (!converted) throw WriteFailure{"형식을 바꾸지 못했다"};
            floats = converted.get();
        }
        // A bare file name has no parent folder to create.
        if (!file.parent_path().empty()) createFolders(file.parent_path());

        TemporaryBeside temporary(file);
        {
            // The inner block destroys the writer, and with it any open file handle, before the
            // commit. If encoding throws, the commit is not reached.
            AacWriter writer(file, temporary.path(), rate, channels, bitRatePerChannel * channels);
            writer.write(*floats);
        }
        temporary.commit();
    } catch (const NotRegularFileError& refused) {
        throw QuarnError("오디오를 쓰지 못했다: " + refused.errorDescription().value_or(name));
    } catch (const fs::filesystem_error& failure) {
        throw QuarnError("오디오를 쓰지 못했다: " + name + " (" + systemErrorText(failure.code()) + ")");
    } catch (const WriteFailure& failure) {
        throw QuarnError("오디오를 쓰지 못했다: " + name + " (" + failure.cause + ")");
    }
}

} // namespace quarn
