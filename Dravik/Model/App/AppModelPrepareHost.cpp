/*
 * Adapts the application model to the preparation screens' host interface. Most calls forward
 * straight to the model, which must outlive this object because only a reference is held. The
 * session is wrapped in a source made on demand, and a refresh's end is turned into a single
 * callback by watching the model's flag.
 */
#include "Dravik/Model/App/AppModelPrepareHost.h"

#include "Dravik/Model/App/AppModel.h"

namespace dravik {

AppModelPrepareHost::AppModelPrepareHost(AppModel& model) : model_(model) {}

PrepareSession* AppModelPrepareHost::session() const {
    auto session = model_.session().get();
    if (!session) return nullptr;
    // Only the newest source is compared; a changed session appends another. Earlier ones stay in
    // the list, so pointers already handed out are not invalidated here.
    if (sources_.empty() || sources_.back()->session() != session)
        sources_.push_back(std::make_unique<SessionPrepareSource>(session, model_.queue()));
    return sources_.back().get();
}

quarn::Subscription AppModelPrepareHost::observeSession(std::function<void()> observer) const {
    return model_.session().subscribe([observer = std::move(observer)](const auto&) { observer(); });
}

void AppModelPrepareHost::startPreparing(const std::vector<vel::Scenario>& scenarios) {
    model_.startPreparing(scenarios);
}

void AppModelPrepareHost::cancelPreparing() {
    model_.cancelPreparing();
}

void AppModelPrepareHost::refreshSession(std::function<void()> done) {
    bool already = model_.refreshing().get();
    model_.refreshSession();
    // With a refresh already running, or none under way after the call, `done` is queued at once
    // instead of waiting for the flag.
    if (already || !model_.refreshing().get()) {
        model_.queue().post(std::move(done));
        return;
    }
    // Ends with the first report of the flag down; the holder drops the subscription then.
    auto holder = std::make_shared<quarn::Subscription>();
    auto once = std::make_shared<std::function<void()>>(std::move(done));
    *holder = model_.refreshing().subscribe([holder, once](const bool& refreshing) {
        if (refreshing || !*once) return;
        // Emptying the shared function first makes `done` run once; the local copy outlives the
        // cancelled subscription.
        auto finish = std::exchange(*once, nullptr);
        holder->cancel();
        finish();
    });
}

const quarn::Observable<std::vector<quarn::OllamaLoaded>>& AppModelPrepareHost::loaded() const {
    return model_.loaded();
}

std::set<std::string> AppModelPrepareHost::modelsInUse() const {
    return model_.modelsInUse();
}

quarn::Subscription AppModelPrepareHost::observeActivation(std::function<void()> observer) const {
    const auto& activation = model_.services().activation;
    // Without the service the observer is dropped and an empty subscription returned.
    if (!activation) return {};
    return activation(std::move(observer));
}

} // namespace dravik
