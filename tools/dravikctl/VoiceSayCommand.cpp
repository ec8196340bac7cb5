/*
 * Speaks text into a WAV file and plays audio files, from the command line. For speech, a worker
 * belonging to the command is installed behind the neural voice, the text is rendered whole or
 * piece by piece, and the collected samples are written once rendering and any playback step are
 * over. Streamed pieces go two ways, into the sample buffer for the file and through a channel to
 * a player on its own task. Playing a file also uses a task, which leaves the calling thread free
 * to print the position.
 */
#include "VoiceSayCommand.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/AudioEngine/SoundPlayer.h"
#include "QuarnSupport/Channel.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProgramLifetime.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/SpeakerVoice.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoiceRenderer.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace dravikctl {

namespace {

namespace fs = std::filesystem;

constexpr const char* sayUsage =
    "usage: voice say --catalog DIR --kind K --text T -o OUT.wav [--stream] [--play]";
constexpr const char* playUsage = "usage: voice play FILE [--from N]";

// Points neural speech at a worker of this command, on a real main queue; the worker is stopped and
// the shared one put back at the end.
class SayWorker {
  public:
    // The worker's default initializer runs before this body, so there is already a worker to hand
    // over. setWorker gets raw pointers; ownership stays here.
    SayWorker() : queue_(std::make_shared<quarn::ThreadMainQueue>()), lifetime_(queue_) {
        vel::NeuralVoice::setWorker(worker_.get(), queue_.get());
    }
    ~SayWorker() {
        // The worker is detached before it is destroyed; the other order would leave the neural
        // voice with a pointer to a dead object.
        vel::NeuralVoice::setWorker(nullptr);
        worker_.reset();
    }
    SayWorker(const SayWorker&) = delete;
    SayWorker& operator=(const SayWorker&) = delete;

  private:
    // Declaration order matters: the lifetime and the worker are both built from the queue, so it
    // has to come first. Destruction runs the other way, with the queue released last.
    std::shared_ptr<quarn::ThreadMainQueue> queue_;
    quarn::ProgramLifetime lifetime_;
    std::unique_ptr<vel::VoiceWorker> worker_ = std::make_unique<vel::VoiceWorker>(*queue_);
};

// Plays pieces as they are sent, on a task of its own.
class StreamPlayback {
  public:
    explicit StreamPlayback(double rate)
        : task_(quarn::Task<void>::run(quarn::TaskContext::forChild(), [this, rate] {
              player_.playStream(pieces_, rate, quarn::CancelToken::never());
          })) {}
    // The task uses this object's player and channel, so it has to end before they go. This also
    // covers a rendering that throws before voiceSay reaches its own finish call.
    ~StreamPlayback() { finish(); }
    StreamPlayback(const StreamPlayback&) = delete;
    StreamPlayback& operator=(const StreamPlayback&) = delete;

    void send(std::vector<float> samples) { pieces_.send(std::move(samples)); }
    // Ends the stream and waits until its last piece has been played.
    void finish() {
        // Ending the channel comes before the wait, because the player keeps expecting pieces
        // until then. With playback on, this runs twice in a normal pass, once from voiceSay and
        // once from the destructor.
        pieces_.finish();
        if (task_.isValid()) task_.wait(quarn::CancelToken::never());
    }

  private:
    // The player and the channel stand ahead of the task because members are built in this order,
    // and the task may start using both as soon as it is created.
    quarn::SoundPlayer player_;
    quarn::Channel<std::vector<float>> pieces_{quarn::CancelToken::never()};
    quarn::Task<void> task_;
};

} // namespace

int voiceSay(Args args) {
    auto catalog = takeOption(args, "--catalog");
    auto kindText = takeOption(args, "--kind");
    auto text = takeOption(args, "--text");
    auto out = takeOption(args, "-o");
    bool stream = takeFlag(args, "--stream");
    bool play = takeFlag(args, "--play");
    if (!args.empty() || !catalog || !kindText || !text || !out) return usageError(sayUsage);
    auto kind = quarn::VoiceKind::fromRawValue(*kindText);
    if (!kind)
        return usageError("--kind: \"" + *kindText +
                          "\" is not one of ai, staff, man, woman, elder, child, lecturer");
    std::error_code error;
    if (!fs::is_directory(*catalog, error)) return usageError("--catalog: no such folder: " + *catalog);
    if (text->empty()) return usageError("--text: empty");

    // Made absolute so that the root no longer depends on the working directory, and set before
    // the voice is looked up or anything is rendered.
    vel::NeuralVoice::setCatalogRoot(fs::absolute(*catalog));
    auto voice = vel::SpeakerVoice::of(*kind, "ko-KR");
    // Has to exist before rendering starts and stays in place until the command returns.
    SayWorker worker;
    std::vector<float> samples;
    // Holds for streamed pieces; a whole rendering replaces it with the rate of the buffer it
    // returns.
    double rate = vel::VoiceRenderer::streamRate;
    if (stream) {
        std::optional<StreamPlayback> playback;
        if (play) playback.emplace(rate);
        vel::VoiceRenderer().stream(*text, voice, [&](const std::vector<float>& piece) {
            // Each piece is kept for the file whether or not it is played, so --play does not
            // change what is written.
            samples.insert(samples.end(), piece.begin(), piece.end());
            if (playback) playback->send(piece);
        });
        // Waits for the sound to end, so a streamed file is written after its playback and not
        // during it.
        if (playback) playback->finish();
    } else {
        auto buffer = vel::VoiceRenderer().render(*text, voice);
        rate = buffer->format().sampleRate;
        samples = quarn::AudioKit::samples(*buffer, 0);
        if (play) quarn::SoundPlayer().play(samples, rate, 0, quarn::CancelToken::never());
    }
    vel::writeWAV(samples, *out, rate);
    std::cout << "wrote\t" << *out << "\n"
              << "samples\t" << samples.size() << "\n"
              << "rate\t" << rate << "\n";
    return 0;
}

int voicePlay(Args args) {
    auto fromText = takeOption(args, "--from");
    if (args.size() != 1) return usageError(playUsage);
    int64_t from = 0;
    if (fromText) {
        auto [end, failed] = std::from_chars(fromText->data(), fromText->data() + fromText->size(), from);
        // Text left over after the number is refused, so "12a" fails, as do negative counts and
        // numbers too large for 64 bits.
        if (failed != std::errc() || end != fromText->data() + fromText->size() || from < 0)
            return usageError("--from: \"" + *fromText + "\" is not a sample count of 0 or more");
    }
    auto buffer = quarn::AudioKit::read(args[0]);
    auto mono = quarn::AudioKit::convert(buffer);
    if (!mono) return usageError(args[0] + ": cannot be mixed to mono");
    double rate = mono->format().sampleRate;
    auto samples = quarn::AudioKit::samples(*mono, 0);

    quarn::SoundPlayer player;
    // The lambda borrows the player, the samples and the numbers from this frame, so the function
    // must not go on to return before the task is done. The loop below sees to that.
    auto playing = quarn::Task<void>::run(quarn::TaskContext::forChild(), [&] {
        player.play(samples, rate, from, quarn::CancelToken::never());
    });
    // Each wait lasts up to half a second and a position is printed when it runs out, so a clip
    // that finishes sooner prints no position at all.
    while (!playing.waitFor(std::chrono::milliseconds(500), quarn::CancelToken::never())) {
        if (auto position = player.position()) std::cout << "position\t" << *position << "\n" << std::flush;
    }
    playing.get(quarn::CancelToken::never());
    // The count is what remains after the start: 48000 samples from 1000 give 47000. A start at or
    // past the end gives 0, and the size is cast to a signed type so that the arithmetic stays
    // signed.
    std::cout << "played\t" << args[0] << "\n"
              << "samples\t" << (from < int64_t(samples.size()) ? int64_t(samples.size()) - from : 0) << "\n"
              << "rate\t" << rate << "\n";
    return 0;
}

} // namespace dravikctl
