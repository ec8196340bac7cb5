#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "QuarnAI/Image/Image.h"

namespace dravik {

// A source of camera frames that streams on a thread of its own. The camera model drives one; tests drive
// a scripted one. `start` and `stop` are called on one thread (the main thread); the events come on the
// backend's thread.
class CameraBackend {
  public:
    // Why no frame will ever come.
    enum class Failure {
        // No device that captures video.
        noDevice,
        // A device is there but this user may not open it.
        notPermitted,
        // A capture device opened, but it offers no picture format we can turn into images.
        noUsableFormat,
    };

    struct Events {
        // Every whole frame, on the backend's thread.
        std::function<void(std::shared_ptr<const quarn::Image>)> frame;
        // At most once, on the backend's thread, when the camera cannot be used.
        std::function<void(Failure)> unavailable;
    };

    virtual ~CameraBackend() = default;

    // Starts streaming and returns at once: finding and opening the device happens on the backend's
    // thread. Called at most once.
    virtual void start(Events events) = 0;
    // Stops streaming and waits for the backend's thread, promptly: no event comes after it returns. Any
    // number of times, also before `start`.
    virtual void stop() = 0;

    // The most recent frame, or null before the first one. Any thread.
    std::shared_ptr<const quarn::Image> latest() const;

  protected:
    // Keeps `frame` as the latest one and tells `events` of it.
    void publish(const Events& events, std::shared_ptr<const quarn::Image> frame);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const quarn::Image> latest_;
};

} // namespace dravik
