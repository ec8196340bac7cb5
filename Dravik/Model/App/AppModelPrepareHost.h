#pragma once

#include <memory>
#include <vector>

#include "Dravik/Model/Prepare/PrepareSession.h"
#include "Dravik/Model/Prepare/SessionPrepareSource.h"

namespace dravik {

class AppModel;

// The preparation screens' host on the application model: its session, preparation, refresh, loaded
// models, the open runs' models and its activation source. `model` outlives it. Main thread.
class AppModelPrepareHost : public PrepareHost {
  public:
    explicit AppModelPrepareHost(AppModel& model);

    PrepareSession* session() const override;
    quarn::Subscription observeSession(std::function<void()> observer) const override;
    void startPreparing(const std::vector<vel::Scenario>& scenarios) override;
    void cancelPreparing() override;
    // The model's refresh reports no end of its own: `done` follows its `refreshing` flag. A refresh asked
    // for while another runs (or without a session) returns at once, as the model's does.
    void refreshSession(std::function<void()> done) override;
    const quarn::Observable<std::vector<quarn::OllamaLoaded>>& loaded() const override;
    std::set<std::string> modelsInUse() const override;
    quarn::Subscription observeActivation(std::function<void()> observer) const override;

  private:
    AppModel& model_;
    // One source per session the model has held: screens drop their rows of an older one only after the
    // change reaches them.
    mutable std::vector<std::unique_ptr<SessionPrepareSource>> sources_;
};

} // namespace dravik
