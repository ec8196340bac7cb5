/*
 * Bridges one backend to two main-queue observables: its frames go to the latest picture, and its
 * failures raise a flag that is not lowered again.
 */
#include "Dravik/UI/Camera/CameraModel.h"

namespace dravik {

CameraModel::CameraModel(std::unique_ptr<CameraBackend> backend, quarn::MainQueue& queue)
    : queue_(queue), denied_(false, queue), latest_(nullptr, queue), backend_(std::move(backend)) {
    quarn::requireMainThread(queue_, "CameraModel");
}

CameraModel::~CameraModel() {
    stop();
}

void CameraModel::start() {
    quarn::requireMainThread(queue_, "CameraModel::start");
    // A stop before the first start also blocks it, so a stopped model does not start its backend.
    if (started_ || stopped_) return;
    started_ = true;
    if (!backend_) {
        // Having no backend counts as an unusable camera and reaches observers the same way.
        denied_.set(true);
        return;
    }
    CameraBackend::Events events;
    events.frame = [this](Frame frame) { latest_.setIfChanged(std::move(frame)); };
    events.unavailable = [this](CameraBackend::Failure) { denied_.setIfChanged(true); };
    backend_->start(std::move(events));
}

void CameraModel::stop() {
    quarn::requireMainThread(queue_, "CameraModel::stop");
    stopped_ = true;
    if (backend_) backend_->stop();
}

} // namespace dravik
