#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace vel {

// The process-wide slots of neural speech. The newest session writes them; readers see either the old or
// the new value. Any thread may use them.
struct NeuralVoice {
    NeuralVoice() = delete;

    // Awaited by neural speech before it uses the voice worker, so that memory can be freed first; blocks
    // the calling task until room has been made.
    using MakeRoom = std::function<void()>;
    // Whether the voice worker runs with its speech-synthesis model loaded.
    using WorkerSpeaks = std::function<bool()>;

    // The catalog folder whose "voices" folder holds the speakers' reference voices.
    static std::optional<std::filesystem::path> catalogRoot();
    static void setCatalogRoot(std::optional<std::filesystem::path> root);

    // Empty when no session installed one.
    static MakeRoom makeRoom();
    // Replaces the hook; the previous one is released.
    static void setMakeRoom(MakeRoom hook);

    // Installed by the voice worker's client; without a worker in this process the answer is false.
    static bool workerSpeaks();
    static void setWorkerSpeaks(WorkerSpeaks probe);
};

} // namespace vel
