#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "QuarnAI/Image/Image.h"
#include "VelCore/Run/DemoRun.h"

namespace vel {

// The picture in a file dropped on a screen, or nothing when the file is not a regular PNG or JPEG within
// the decoder's limits (directories, text, headers claiming huge sizes are refused before any pixels are
// allocated). May run on any thread.
std::shared_ptr<const quarn::Image> decodeDroppedImage(const std::filesystem::path& file);

// Decodes `file` on a worker and hands the picture to `then` on the run's main queue, while the run lives;
// the run is held weakly meanwhile. A file that gives no picture is ignored: `then` is not called.
void loadDroppedImage(const std::shared_ptr<DemoRun>& run, const std::filesystem::path& file,
                      std::function<void(DemoRun& run, std::shared_ptr<const quarn::Image> picture)> then);

} // namespace vel
