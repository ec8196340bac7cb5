/*
 * Turns a file dropped on a screen into a decoded picture on a worker, then hands it over on the
 * run's queue. The run is held only weakly while the work waits, so a pending decode does not keep
 * it alive, and a run that has ended by delivery gets no call.
 */
#include "VelCore/Flows/DroppedImage.h"

#include <system_error>

#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/WorkerPool.h"

namespace vel {

std::shared_ptr<const quarn::Image> decodeDroppedImage(const std::filesystem::path& file) {
    std::error_code error;
    // With the error_code overload, a path whose status cannot be read counts as no regular file
    // instead of throwing.
    if (!std::filesystem::is_regular_file(file, error)) return nullptr;
    try {
        return std::make_shared<const quarn::Image>(quarn::OCREngine::loadImage(file));
    } catch (const quarn::QuarnError&) {
        // A drop that is no picture changes nothing on screen.
        return nullptr;
    }
}

void loadDroppedImage(const std::shared_ptr<DemoRun>& run, const std::filesystem::path& file,
                      std::function<void(DemoRun& run, std::shared_ptr<const quarn::Image> picture)> then) {
    if (!run || !then) return;
    std::weak_ptr<DemoRun> weak = run;
    quarn::MainQueue& queue = run->state().queue();
    quarn::WorkerPool::shared().submit([weak, file, then = std::move(then), &queue]() mutable {
        auto picture = decodeDroppedImage(file);
        if (!picture) return;
        queue.post([weak, then = std::move(then), picture = std::move(picture)] {
            if (auto alive = weak.lock()) then(*alive, picture);
        });
    });
}

} // namespace vel
