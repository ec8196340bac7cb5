/*
 * Tells subscribers when the application goes from any other state to active; a repeated active
 * state, or being active already at construction, calls no one.
 */
#include "Dravik/UI/Shell/AppActivation.h"

#include <QGuiApplication>

namespace dravik {

AppActivation::AppActivation(QGuiApplication& application)
    : active_(application.applicationState() == Qt::ApplicationActive) {
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &context_,
                     [this](Qt::ApplicationState state) { changed(state); });
}

AppActivation::~AppActivation() = default;

void AppActivation::changed(Qt::ApplicationState state) {
    bool wasActive = active_;
    active_ = state == Qt::ApplicationActive;
    if (wasActive || !active_) return;
    // Copied because an observer may subscribe or cancel during the loop; the active flag skips
    // one cancelled midway.
    auto watches = *watches_;
    for (auto& watch : watches) {
        if (watch->active) watch->observer();
    }
}

quarn::Subscription AppActivation::onBecameActive(std::function<void()> observer) {
    auto watch = std::make_shared<Watch>(Watch{std::move(observer)});
    watches_->push_back(watch);
    return quarn::Subscription([weak = std::weak_ptr(watches_), watch] {
        watch->active = false;
        // Held weakly, so this can run after the AppActivation is gone.
        if (auto watches = weak.lock()) std::erase(*watches, watch);
    });
}

} // namespace dravik
