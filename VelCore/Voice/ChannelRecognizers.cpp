/*
 * Picks and builds the speech recognizer for one channel, and sends at-once transcription of a
 * recording through that same pick. The memory figure and the installed asr model decide between
 * two engines, and a new recognizer runs on what RecognizerEngines carries or on the process-wide
 * default. The decision is made again at each factory call, not once per recording.
 */
#include "VelCore/Voice/ChannelRecognizers.h"

#include "QuarnAI/Speech/RecordingRecognizer.h"
#include "VelCore/Voice/AppleChannelRecognizer.h"
#include "VelCore/Voice/QwenChannelRecognizer.h"
#include "VelCore/Voice/RecordingRecognizer.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace vel {

VoiceEngineChoice::Listen ChannelRecognizers::choose(int64_t memoryBytes) {
    // Asked first, so a machine that cannot run ASR is answered without a look at the installed
    // models.
    if (!VoiceEngineChoice::canRunASR(memoryBytes)) return VoiceEngineChoice::Listen::apple;
    return VoiceEngineChoice::listen(memoryBytes, VoiceRuntime::isInstalled(VoiceModel::asr));
}

std::shared_ptr<ChannelRecognizer> ChannelRecognizers::make(int channel, bool live,
                                                            ChannelRecognizer::UpdateHandler onUpdate,
                                                            const RecognizerEngines& engines) {
    if (choose(VoiceEngineChoice::physicalMemory()) == VoiceEngineChoice::Listen::qwen) {
        VoiceWorker& worker = engines.worker ? *engines.worker : VoiceWorker::shared();
        return std::make_shared<QwenChannelRecognizer>(channel, live, std::move(onUpdate), worker);
    }
    return std::make_shared<AppleChannelRecognizer>(
        channel, std::move(onUpdate), engines.speech ? engines.speech : quarn::SpeechBackend::system());
}

void RecordingRecognizer::runFast(const std::filesystem::path& url, int channels,
                                  const ChannelRecognizer::UpdateHandler& onUpdate,
                                  const RecognizerEngines& engines, const quarn::CancelToken& token) {
    // The factory holds `engines` by reference, so it must not be kept past this call.
    runFast(
        url, channels, onUpdate,
        [&engines](int channel, bool live, ChannelRecognizer::UpdateHandler update) {
            return ChannelRecognizers::make(channel, live, std::move(update), engines);
        },
        token);
}

} // namespace vel
