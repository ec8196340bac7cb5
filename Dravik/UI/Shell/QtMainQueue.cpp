#include "Dravik/UI/Shell/QtMainQueue.h"

#include <time.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <cmath>

namespace dravik {

namespace {

double bootSeconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

QtMainQueue::QtMainQueue()
    : mainThread_(std::this_thread::get_id()), start_(bootSeconds()), context_(std::make_unique<QObject>()) {
    timer_ = new QTimer(context_.get());
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { drain(); });
}

QtMainQueue::~QtMainQueue() {
    close();
}

std::shared_ptr<QtMainQueue> QtMainQueue::install() {
    auto queue = std::make_shared<QtMainQueue>();
    quarn::MainQueue::setShared(queue);
    return queue;
}

bool QtMainQueue::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

double QtMainQueue::now() const {
    return bootSeconds() - start_;
}

void QtMainQueue::wake() {
    // A queued call to the context runs on its thread; once the context is gone Qt drops it.
    QMetaObject::invokeMethod(
        context_.get(), [this] { drain(); }, Qt::QueuedConnection);
}

void QtMainQueue::drain() {
    // A bounded batch per turn, so that a job that keeps posting cannot starve painting and input.
    for (int ran = 0; ran < 256; ++ran) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (!takeDue(now(), job)) break;
        }
        if (!*job.cancelled) job.run();
    }
    std::optional<double> next;
    {
        std::lock_guard lock(mutex_);
        next = nextDue();
    }
    if (!next) {
        timer_->stop();
        return;
    }
    double wait = std::max(0.0, *next - now());
    timer_->start(static_cast<int>(std::min(std::ceil(wait * 1000), 86400000.0)));
}

} // namespace dravik
