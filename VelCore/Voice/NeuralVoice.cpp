#include "VelCore/Voice/NeuralVoice.h"

#include <mutex>
#include <utility>

namespace vel {

namespace {

struct NeuralVoiceSlots {
    std::mutex lock;
    std::optional<std::filesystem::path> catalogRoot;
    NeuralVoice::MakeRoom makeRoom;
    NeuralVoice::WorkerSpeaks workerSpeaks;
};

// Never destroyed: hooks may be read by tasks that run while the program exits.
NeuralVoiceSlots& neuralVoiceSlots() {
    static auto* slots = new NeuralVoiceSlots();
    return *slots;
}

} // namespace

std::optional<std::filesystem::path> NeuralVoice::catalogRoot() {
    std::lock_guard guard(neuralVoiceSlots().lock);
    return neuralVoiceSlots().catalogRoot;
}

void NeuralVoice::setCatalogRoot(std::optional<std::filesystem::path> root) {
    std::lock_guard guard(neuralVoiceSlots().lock);
    neuralVoiceSlots().catalogRoot = std::move(root);
}

NeuralVoice::MakeRoom NeuralVoice::makeRoom() {
    std::lock_guard guard(neuralVoiceSlots().lock);
    return neuralVoiceSlots().makeRoom;
}

void NeuralVoice::setMakeRoom(MakeRoom hook) {
    MakeRoom previous;
    {
        std::lock_guard guard(neuralVoiceSlots().lock);
        previous = std::exchange(neuralVoiceSlots().makeRoom, std::move(hook));
    }
    // Released outside the lock: what it holds may take a while to let go.
}

bool NeuralVoice::workerSpeaks() {
    WorkerSpeaks probe;
    {
        std::lock_guard guard(neuralVoiceSlots().lock);
        probe = neuralVoiceSlots().workerSpeaks;
    }
    return probe && probe();
}

void NeuralVoice::setWorkerSpeaks(WorkerSpeaks probe) {
    std::lock_guard guard(neuralVoiceSlots().lock);
    neuralVoiceSlots().workerSpeaks = std::move(probe);
}

} // namespace vel
