#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Ollama/OllamaLoaded.h"

namespace quarn {
struct ModelCatalog;
}

namespace dravik {

// What the demo window's side panel shows of memory, swap and the loaded models, and what a click on a
// saved output does. Pure; any thread.
namespace SidePanelLook {

// Swap from here on is a warning.
inline constexpr int64_t swapWarningBytes = 2'147'483'648;
inline constexpr std::string_view swapWarningText = "메모리가 모자라 디스크를 빌려 쓰고 있어 느려집니다. "
                                                    "다른 시연 창이나 Chrome 같은 앱을 닫으면 나아집니다.";

struct MemoryFigures {
    // The machine's physical memory; absent while there is no session.
    std::optional<int64_t> physicalBytes{};
    int64_t used = 0;
    int64_t swap = 0;
    std::vector<quarn::OllamaLoaded> loaded{};
    // The loaded catalog's models, for their titles; null without a session.
    const quarn::ModelCatalog* models = nullptr;
};

struct Memory {
    // "사용 중 23 GB / 64 GB" and the bar's value in 0…1; absent without a session.
    std::optional<std::string> usedLine{};
    double usedFraction = 0;
    // "스왑 0.4 GB", or "⚠ 스왑 2.0 GB" with the warning under it.
    std::string swapLine{};
    bool swapWarning = false;
    // "<title>: <size>" per loaded model, in the server's order.
    std::vector<std::string> loadedLines{};

    bool operator==(const Memory&) const = default;
};

Memory memory(const MemoryFigures& figures);

// The physical memory in whole GiB, halves away from zero.
int64_t totalGiB(int64_t bytes);

// File types the runs save, which are safe to hand to their default programs.
bool isOpenableOutputType(const std::filesystem::path& file);

enum class OutputAction { open, reveal };
// A saved output opens with its default program only when it is a regular file (no link) inside the run
// folder and of a type the runs save; anything else (a script, a .desktop file, a link leading out) is
// shown in the file manager instead, where nothing runs it.
OutputAction outputAction(const std::filesystem::path& file,
                          const std::optional<std::filesystem::path>& runFolder);

} // namespace SidePanelLook

} // namespace dravik
