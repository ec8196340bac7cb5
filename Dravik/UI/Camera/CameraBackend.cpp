/*
 * Keeps the newest frame under a mutex and calls the listener after unlocking, so the listener may
 * itself call `latest`.
 */
#include "Dravik/UI/Camera/CameraBackend.h"

namespace dravik {

std::shared_ptr<const quarn::Image> CameraBackend::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void CameraBackend::publish(const Events& events, std::shared_ptr<const quarn::Image> frame) {
    {
        std::lock_guard lock(mutex_);
        latest_ = frame;
    }
    if (events.frame) events.frame(std::move(frame));
}

} // namespace dravik
