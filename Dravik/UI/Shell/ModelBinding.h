#pragma once

#include <QObject>
#include <functional>
#include <utility>

#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Subscription.h"

namespace dravik {

// Holds a subscription for as long as its parent object lives.
class SubscriptionHolder : public QObject {
  public:
    SubscriptionHolder(QObject* parent, quarn::Subscription subscription)
        : QObject(parent), subscription_(std::move(subscription)) {}

  private:
    quarn::Subscription subscription_;
};

// Ties a subscription to `owner`: it ends when the owner is destroyed. On the main thread.
inline void keepWhileAlive(QObject* owner, quarn::Subscription subscription) {
    new SubscriptionHolder(owner, std::move(subscription));
}

// Widgets follow models: `apply` runs at once with the current value and again on the main queue after
// every change, until `owner` is destroyed. Ended on the main thread, a subscription never calls again.
template <typename T>
void follow(QObject* owner, const quarn::Observable<T>& model, std::function<void(const T&)> apply) {
    apply(model.get());
    keepWhileAlive(owner, model.subscribe(std::move(apply)));
}

} // namespace dravik
