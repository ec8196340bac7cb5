#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Media/MediaLayout.h"
#include "QuarnAI/Media/MediaToolService.h"
#include "QuarnAI/Media/MediaToolSpec.h"
#include "QuarnAI/Media/MediaToolStatus.h"
#include "QuarnSupport/MainQueue.h"

namespace quarn {

// Installs the media tools and reports their state. Installing a tool builds its Python environment,
// downloads its model, copies the bridge script beside the wrappers, writes the tool's wrapper script and
// last its marker; a tool is installed only while all of that is on disk, so the state survives restarts
// and is shared by every program that uses the layout.
//
// Bound to the main queue given at creation: every member is used, and every callback runs, on it
// (checked). An installation runs on the worker pool; its reports hop to the main queue, and the
// installation keeps what it needs alive until it ends, also when the object is destroyed first.
class MediaTools : public MediaToolService {
  public:
    // Free space asked beyond a tool's own bytes.
    static constexpr int64_t spaceMargin = 1'000'000'000;
    // Download reports closer together than this are dropped (one clock for all tools).
    static constexpr double downloadReportInterval = 0.5;

    explicit MediaTools(MediaLayout layout = MediaLayout(), MainQueue& queue = MainQueue::shared());
    ~MediaTools() override;
    MediaTools(const MediaTools&) = delete;
    MediaTools& operator=(const MediaTools&) = delete;

    static const std::array<MediaToolSpec, 5>& specs();
    static const MediaToolSpec& spec(MediaToolID id);
    // The wrapper script's text for a tool, running the bridge at `bridge`.
    std::string wrapperScript(const MediaToolSpec& spec, const std::filesystem::path& bridge) const;
    // A path quoted for the shell: in single quotes, each single quote written as '\''.
    static std::string shellQuoted(const std::string& text);

    const MediaLayout& layout() const;
    // Called with every status after every change.
    void setOnChange(std::function<void(const std::vector<MediaToolStatus>&)> onChange);
    // One line per finished or failed installation.
    void setLog(std::function<void(const std::string& line)> log);

    std::vector<MediaToolStatus> statuses() override;
    MediaToolStatus status(const MediaToolSpec& spec);
    // Nothing when the tool is installed or installing. Throws the root folder's error, and QuarnError
    // "디스크 공간이 모자라요 (…)" when the free space is known and short of the tool's bytes plus 1 GB.
    void install(MediaToolID id) override;
    bool isInstalled(MediaToolID id) override;
    bool isInstalled(const MediaToolSpec& spec);
    std::string scriptPath(MediaToolID id) override;

    // A model-download byte report from any thread; shown on the main queue unless one was shown less than
    // downloadReportInterval ago.
    void relayDownload(int64_t done, int64_t total, MediaToolID id);
    // An environment-build text from any thread, shown as "프로그램 설치 " + text.
    void relayBuildStep(const std::string& text, MediaToolID id);

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

} // namespace quarn
