#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "QuarnSupport/Subscription.h"

class QGuiApplication;

namespace dravik {

// Tells when the application becomes active (its window takes the focus from another program), as the
// design's became-active notification does. Main thread.
class AppActivation {
  public:
    explicit AppActivation(QGuiApplication& application);
    ~AppActivation();
    AppActivation(const AppActivation&) = delete;
    AppActivation& operator=(const AppActivation&) = delete;

    bool isActive() const { return active_; }
    // `observer` runs each time the application turns active, until the subscription ends.
    [[nodiscard]] quarn::Subscription onBecameActive(std::function<void()> observer);

  private:
    void changed(Qt::ApplicationState state);

    struct Watch {
        std::function<void()> observer;
        bool active = true;
    };
    std::shared_ptr<std::vector<std::shared_ptr<Watch>>> watches_ =
        std::make_shared<std::vector<std::shared_ptr<Watch>>>();
    bool active_ = false;
    QObject context_;
};

} // namespace dravik
