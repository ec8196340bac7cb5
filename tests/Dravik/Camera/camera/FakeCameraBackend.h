#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Dravik/UI/Camera/CameraBackend.h"

namespace cameratest {

using Frame = std::shared_ptr<const quarn::Image>;

// What a scripted camera does, and what the test sees of it; shared between the test and the backend,
// which may be gone by the time the test looks.
struct FakeCamera {
    // Either a failure, or these frames one after the other (then, with `endless`, the last one again and
    // again until stopped).
    std::optional<dravik::CameraBackend::Failure> failure;
    std::vector<Frame> frames;
    bool endless = false;

    std::mutex mutex;
    int starts = 0;
    int stops = 0;
    int delivered = 0;
    bool streaming = false;
};

// Delivers its script on a thread of its own, as a device would.
class FakeCameraBackend : public dravik::CameraBackend {
  public:
    explicit FakeCameraBackend(std::shared_ptr<FakeCamera> camera) : camera_(std::move(camera)) {}
    ~FakeCameraBackend() override { stop(); }

    void start(Events events) override {
        {
            std::lock_guard lock(camera_->mutex);
            ++camera_->starts;
            camera_->streaming = true;
        }
        thread_ = std::thread([this, events = std::move(events)] { deliver(events); });
    }

    void stop() override {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        std::lock_guard lock(camera_->mutex);
        ++camera_->stops;
        camera_->streaming = false;
    }

  private:
    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void deliver(const Events& events) {
        if (camera_->failure) {
            events.unavailable(*camera_->failure);
        } else {
            for (const Frame& frame : camera_->frames) {
                if (stopping()) return;
                publish(events, frame);
                std::lock_guard lock(camera_->mutex);
                ++camera_->delivered;
            }
            while (camera_->endless && !camera_->frames.empty() && !stopping()) {
                publish(events, std::make_shared<const quarn::Image>(*camera_->frames.back()));
                std::lock_guard lock(camera_->mutex);
                ++camera_->delivered;
            }
        }
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_; });
    }

    std::shared_ptr<FakeCamera> camera_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

inline Frame frameOf(int width, int height, uint32_t rgba) {
    return std::make_shared<const quarn::Image>(*quarn::Image::filled(width, height, rgba));
}

} // namespace cameratest
