#pragma once

#include <filesystem>
#include <stop_token>
#include <thread>

#include "Dravik/UI/Camera/CameraBackend.h"

namespace dravik {

// The camera through Video4Linux: the first capture device of the folder ("video0", "video1", … in number
// order) that opens, captures and offers YUYV or Motion-JPEG, streamed from memory-mapped buffers on a
// thread of its own. Every wait on the device is bounded, so `stop` returns within a fraction of a second.
// `start` and `stop` on the thread that owns it.
class V4L2CameraBackend : public CameraBackend {
  public:
    // How long one wait for a frame lasts before the thread looks at its stop request again.
    static constexpr int pollMilliseconds = 100;

    explicit V4L2CameraBackend(std::filesystem::path deviceFolder = "/dev");
    ~V4L2CameraBackend() override;

    void start(Events events) override;
    void stop() override;

  private:
    void run(const std::stop_token& stop, const Events& events);

    std::filesystem::path deviceFolder_;
    std::jthread thread_;
};

} // namespace dravik
