/*
 * Gives the speech tests their signals, WAV files, scripted Korean results, a null audio device
 * and a log for updates. A test passes the log by std::ref to a recognizer, whose result tasks
 * append to it under a lock while the test reads copies. The log must outlive those tasks, so a
 * test that cancels waits for them first.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Audio/SndfileLibrary.h"
#include "QuarnAI/AudioEngine/NullAudioDevice.h"
#include "QuarnAI/Speech/ScriptedSpeechBackend.h"
#include "QuarnAI/Speech/TranscriptUpdate.h"
#include "QuarnSupport/WorkerPool.h"

namespace speechtest {

// A 16-bit WAV file with one array per channel (padded with zeros to the longest).
inline void writeWav(const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
                     int rate) {
    size_t frames = 0;
    for (const auto& channel : channels)
        frames = std::max(frames, channel.size());
    std::vector<float> interleaved(frames * channels.size(), 0.0f);
    // Frame f of channel c goes to f × channels + c: in a stereo file, frame 3 of the second
    // channel is sample 7.
    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t f = 0; f < channels[c].size(); ++f)
            interleaved[f * channels.size() + c] = channels[c][f];
    // When writing, libsndfile takes rate, channels and format from this struct, so it has to be
    // filled before sf_open.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = int(channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const auto& sndfile = quarn::SndfileLibrary::get();
    SNDFILE* handle = sndfile.sf_open(file.c_str(), SFM_WRITE, &info);
    if (!handle) throw std::runtime_error("cannot write " + file.string());
    // The count is in frames, not samples; passing the size of the array would read past its end
    // with two channels.
    sndfile.sf_writef_float(handle, interleaved.data(), sf_count_t(frames));
    sndfile.sf_close(handle);
}

// Result tasks may still deliver a few updates after a cancel: let them end before the log they write
// to goes away.
inline void waitForResultTasks() {
    quarn::WorkerPool::shared().waitIdle(std::chrono::seconds(10));
}

// A square wave that changes sign every 16 samples, starting negative. Its root mean square equals
// the amplitude, which the level tests build on.
inline std::vector<float> wave(size_t frames, float amplitude = 0.3f) {
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = (i / 16) % 2 ? amplitude : -amplitude;
    return samples;
}

// Updates as a recognizer's result task delivers them.
class UpdateLog {
  public:
    void operator()(const quarn::TranscriptUpdate& update) {
        std::lock_guard lock(lock_);
        updates_.push_back(update);
    }
    std::vector<quarn::TranscriptUpdate> updates() const {
        std::lock_guard lock(lock_);
        return updates_;
    }
    std::vector<quarn::TranscriptUpdate> finals(int channel) const {
        std::vector<quarn::TranscriptUpdate> result;
        // Works on the copy from updates(), which takes the lock itself. Locking here too would
        // deadlock, as the mutex is not recursive.
        for (const auto& update : updates())
            if (update.isFinal && update.channel == channel) result.push_back(update);
        return result;
    }

  private:
    mutable std::mutex lock_;
    std::vector<quarn::TranscriptUpdate> updates_;
};

inline std::shared_ptr<quarn::ScriptedSpeechBackend>
koreanBackend(const nlohmann::json& extra = nlohmann::json::object()) {
    // Sessions are handed out in the order analyses start: the first has two results, the second
    // has one.
    nlohmann::json script = {
        {"locales", {"ko-KR"}},
        {"sampleRate", 16000},
        {"sessions",
         {{{{"start", 0.0}, {"end", 0.5}, {"text", " 여보세요 "}, {"partials", {"여보"}}},
           {{"start", 0.6}, {"end", 1.2}, {"text", "네 말씀하세요"}}},
          {{{"start", 0.1}, {"end", 0.9}, {"text", "안녕하세요"}, {"partials", {"안녕"}}}}}}};
    // Replaces whole top-level keys: passing locales with en-US removes ko-KR and leaves the
    // sessions as they are.
    script.update(extra);
    return std::make_shared<quarn::ScriptedSpeechBackend>(script);
}

inline std::shared_ptr<quarn::NullAudioDevice> speedyNullDevice(quarn::SharedPcmBuffer input = nullptr) {
    return std::make_shared<quarn::NullAudioDevice>(quarn::NullAudioDevice::Options{200, std::move(input)});
}

} // namespace speechtest
