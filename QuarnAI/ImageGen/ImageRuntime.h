#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Image/Image.h"
#include "QuarnAI/ImageGen/ImageCreatorBackend.h"
#include "QuarnSupport/CancelToken.h"

namespace quarn {

// One drawing. Named fields, since callers disagree on the order of seed and steps.
struct ImageRequest {
    std::string prompt;
    int width = 1024;
    int height = 768;
    int seed = 0;
    int steps = 4;
    // The file the generator writes (PNG); its folder is created.
    std::filesystem::path output;
};

// Pictures from a text prompt: locally with FLUX.2 Klein through mflux, installed into the core folder
// (the mflux Python environment and the model repository), or with the device's own image creator, which
// Linux does not have (see ImageCreatorBackend). Keeps nothing in memory: everything it knows lies on disk.
// Every operation may run on any thread; the blocking ones take a CancelToken.
struct ImageRuntime {
    // A fraction from 0 to 1 and a Korean text; called on the installing thread.
    using InstallProgress = std::function<void(double fraction, const std::string& text)>;
    // The step just finished and the number of steps; called on the thread that reads the generator.
    using GenerateProgress = std::function<void(int step, int steps)>;

    // Space the environment build is planned with, before the model.
    static constexpr int64_t environmentBytes = 2'200'000'000;

    // python/venvs/mflux/bin/mflux-generate-flux2 in the core folder.
    static std::filesystem::path executableURL();
    // models/mlx-community--FLUX.2-Klein-4B-4bit/ in the core folder, which the model store fills.
    static std::filesystem::path modelFolder();
    static std::filesystem::path logFile();

    // The generator is executable, the model's completion record is there and the environment is ready.
    static bool isReady();

    // Bytes the installation asks to be free: what is missing plus a tenth.
    static int64_t requiredSpace(bool environmentReady, bool modelComplete);
    // Installs what is missing: the environment fills the first fifth of the progress, the model the rest.
    // Too little space fails with Downloader::Failure notEnoughSpace before anything is reported. The
    // environment build and the download are shared with other callers; cancelling the calling task ends its
    // wait for the build, not the build.
    static void install(const InstallProgress& progress);
    // The tool's text where it cannot run (mflux is built on MLX, Apple silicon only):
    // "이 컴퓨터에서는 FLUX 그림 도구를 쓸 수 없다 (Apple silicon 전용)".
    static std::string unavailableText();

    // The generator's sixteen arguments for a request.
    static std::vector<std::string> arguments(const ImageRequest& request);
    // Runs mflux once and loads the file it wrote. Fails with "그림 도구(FLUX)가 설치되지 않았다" before
    // installation, "그림을 그리지 못했다: " and the generator's last line when it fails or writes nothing.
    static Image generate(const ImageRequest& request, const GenerateProgress& progress = nullptr,
                          const CancelToken& token = CancelToken::current());
    // The step counter of a progress bar in one output line ("2/4 [" for 4 steps); nothing for any other
    // line or a bar of another length.
    static std::optional<std::pair<int, int>> progressStep(std::string_view line, int steps);
    // "그림을 그리지 못했다: " with the last non-empty line of the collected output.
    static std::string failureMessage(std::string_view output);

    // The tool's unavailable text where nothing can draw here: neither the device's image creator nor the
    // tool built on MLX; none where one of them can.
    static std::optional<std::string>
    platformUnavailable(const ImageCreatorBackend& backend = *ImageCreatorBackend::system());
    // Whether the device's image creator can be made; Linux has none, so the system's answer is false.
    static bool playgroundAvailable(const ImageCreatorBackend& backend = *ImageCreatorBackend::system());
    // One picture of the prompt from the device's image creator, in its illustration style when it has
    // one; nothing is written. On Linux it fails with "이 컴퓨터에서는 Image Playground를 쓸 수 없다".
    static Image playground(const std::string& prompt,
                            const ImageCreatorBackend& backend = *ImageCreatorBackend::system(),
                            const CancelToken& token = CancelToken::current());
    // The style a drawing asks for: "illustration" when offered, else the first offered, else "animation".
    static std::string playgroundStyle(const std::vector<std::string>& available);
    // The failure an image creator's error is shown as: a QuarnError with its text, or a cancellation.
    static std::exception_ptr playgroundFailure(const ImageCreatorError& error);

    // Ends the generators (with their process groups) that a program which has since died started, as
    // their records name them: SIGTERM, at most `grace`, then SIGKILL. Returns the ended leaders' pids.
    static std::vector<pid_t> stopOrphans(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    // Ends the Python processes an earlier run left behind under the core folder's "python": SIGTERM, a
    // bounded wait, then SIGKILL. Blocks while they end.
    static void terminateStrays();
};

} // namespace quarn
