/*
 * Supplies the side panel's memory figures from one of two sources behind one interface: the live
 * application model, or a set of figures given once. The two factories hand either out as
 * `MachineReadings`, so a caller reads `figures` and listens through `observe` without knowing
 * which it holds.
 */
#include "Dravik/Model/Demo/MachineReadings.h"

#include <vector>

#include "Dravik/Model/App/AppModel.h"
#include "VelCore/Session/VelSession.h"

namespace dravik {

namespace {

class ModelReadings : public MachineReadings {
  public:
    explicit ModelReadings(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

    SidePanelLook::MemoryFigures figures() const override {
        SidePanelLook::MemoryFigures figures;
        // Without a session the physical size and the model list keep their defaults; usage and
        // loaded models are still filled in.
        if (const auto session = model_->session().get()) {
            figures.physicalBytes = session->profile().memoryBytes;
            figures.models = &session->catalog().models;
        }
        figures.used = model_->memoryUsed().get();
        figures.swap = model_->swapUsed().get();
        figures.loaded = model_->loaded().get();
        return figures;
    }

    quarn::Subscription observe(std::function<void()> changed) const override {
        // The four subscriptions share one vector, kept alive by the end action of the
        // subscription handed back; clearing it drops them together.
        auto all = std::make_shared<std::vector<quarn::Subscription>>();
        all->push_back(model_->session().subscribe([changed](const auto&) { changed(); }));
        all->push_back(model_->memoryUsed().subscribe([changed](const auto&) { changed(); }));
        all->push_back(model_->swapUsed().subscribe([changed](const auto&) { changed(); }));
        all->push_back(model_->loaded().subscribe([changed](const auto&) { changed(); }));
        return quarn::Subscription([all] { all->clear(); });
    }

  private:
    std::shared_ptr<AppModel> model_;
};

class FixedReadings : public MachineReadings {
  public:
    explicit FixedReadings(SidePanelLook::MemoryFigures figures) : figures_(std::move(figures)) {}
    SidePanelLook::MemoryFigures figures() const override { return figures_; }
    // These figures cannot change, so the callback is dropped and an empty subscription returned.
    quarn::Subscription observe(std::function<void()>) const override { return {}; }

  private:
    SidePanelLook::MemoryFigures figures_;
};

} // namespace

std::shared_ptr<MachineReadings> MachineReadings::of(std::shared_ptr<AppModel> model) {
    return std::make_shared<ModelReadings>(std::move(model));
}

std::shared_ptr<MachineReadings> MachineReadings::fixed(SidePanelLook::MemoryFigures figures) {
    return std::make_shared<FixedReadings>(std::move(figures));
}

} // namespace dravik
