/*
 * Turns memory figures into the panel's finished texts and bar value, and decides whether a click
 * on a saved output opens the file or only reveals it. The two halves share no state: the first
 * formats what it is handed, while the second checks the type by name and then asks the file
 * system on each call.
 */
#include "Dravik/Model/Demo/SidePanelLook.h"

#include <algorithm>
#include <cmath>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnSupport/Format.h"

namespace dravik::SidePanelLook {

namespace {

constexpr double bytesPerGiB = 1073741824.0;
constexpr std::string_view openableExtensions[] = {"md",  "txt", "json", "csv", "pdf",
                                                   "m4a", "wav", "png",  "jpg"};

// With "." as the point whatever the locale: the toolkit takes the locale from the environment.
std::string swapFigure(int64_t bytes) {
    return quarn::Format::decimal(static_cast<double>(bytes) / bytesPerGiB, 1) + " GB";
}

} // namespace

int64_t totalGiB(int64_t bytes) {
    return std::llround(static_cast<double>(bytes) / bytesPerGiB);
}

Memory memory(const MemoryFigures& figures) {
    Memory look;
    if (figures.physicalBytes) {
        look.usedLine = "사용 중 " + quarn::Format::gib(figures.used) + " / " +
                        std::to_string(totalGiB(*figures.physicalBytes)) + " GB";
        const double divisor = static_cast<double>(std::max<int64_t>(*figures.physicalBytes, 1));
        // The divisor is at least 1, so a physical size of 0 cannot divide by zero. The clamp
        // keeps the bar within its range: 24 GiB used of 16 GiB gives 1.5, shown as 1.0.
        look.usedFraction = std::clamp(static_cast<double>(figures.used) / divisor, 0.0, 1.0);
    }
    look.swapWarning = figures.swap >= swapWarningBytes;
    look.swapLine = (look.swapWarning ? "⚠ 스왑 " : "스왑 ") + swapFigure(figures.swap);
    for (const auto& loaded : figures.loaded) {
        std::string title = loaded.name;
        if (figures.models) {
            if (auto info = figures.models->model(loaded.name)) title = info->title;
        }
        look.loadedLines.push_back(title + ": " + quarn::Format::size(loaded.sizeVRAM));
    }
    return look;
}

bool isOpenableOutputType(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // A name without a dot has no extension and "notes." has just the dot; both stop here, so the
    // erase below removes a dot that has something after it.
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    // The table is in lower case, so "Report.PDF" has to become "pdf" to match. The unsigned char
    // keeps high bytes from reaching tolower as negative values, which would be undefined.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(openableExtensions), std::end(openableExtensions), extension) !=
           std::end(openableExtensions);
}

OutputAction outputAction(const std::filesystem::path& file,
                          const std::optional<std::filesystem::path>& runFolder) {
    namespace fs = std::filesystem;
    if (!runFolder || !isOpenableOutputType(file)) return OutputAction::reveal;
    std::error_code error;
    // The file itself must be no link; links among the folders above it are resolved below.
    if (fs::symlink_status(file, error).type() != fs::file_type::regular || error)
        return OutputAction::reveal;
    const fs::path real = fs::canonical(file, error);
    if (error) return OutputAction::reveal;
    const fs::path folder = fs::canonical(*runFolder, error);
    if (error) return OutputAction::reveal;
    // This compares path text alone, so both sides had to be made canonical first. With the folder
    // /runs/a, /runs/a/x.pdf gives "x.pdf" and opens, while /runs/b/x.pdf gives "../b/x.pdf" and
    // is revealed.
    const fs::path inside = real.lexically_relative(folder);
    if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".") return OutputAction::reveal;
    return OutputAction::open;
}

} // namespace dravik::SidePanelLook
