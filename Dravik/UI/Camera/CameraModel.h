#pragma once

#include <memory>

#include "Dravik/UI/Camera/CameraBackend.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"

namespace dravik {

// One showing of the camera: starts its backend, tells observers whether the camera cannot be used and
// which frame came last. Frames come on the backend's thread and reach observers through the main queue,
// at most one delivery pending however fast they come, so the main thread is never held up by them.
// Made and used on the main thread; not reused after `stop`.
class CameraModel {
  public:
    using Frame = std::shared_ptr<const quarn::Image>;

    explicit CameraModel(std::unique_ptr<CameraBackend> backend,
                         quarn::MainQueue& queue = quarn::MainQueue::shared());
    ~CameraModel();
    CameraModel(const CameraModel&) = delete;
    CameraModel& operator=(const CameraModel&) = delete;

    // True once the camera cannot be used (no device, a device this user may not open, no usable format);
    // it stays true for this model.
    const quarn::Observable<bool>& denied() const { return denied_; }
    // The most recent frame, or null; observers hear of it only when it is another picture.
    const quarn::Observable<Frame>& latest() const { return latest_; }

    // Starts capturing; returns at once. Once only.
    void start();
    // Stops capturing and waits, briefly, for the backend's thread: nothing changes after it.
    void stop();

  private:
    quarn::MainQueue& queue_;
    quarn::Observable<bool> denied_;
    quarn::Observable<Frame> latest_;
    bool started_ = false;
    bool stopped_ = false;
    // Last, so that it stops (and its thread stops touching the observables above) before they go.
    std::unique_ptr<CameraBackend> backend_;
};

} // namespace dravik
