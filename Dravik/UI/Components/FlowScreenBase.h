#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <utility>

#include "Dravik/UI/Components/RunBinding.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"

namespace dravik {

// The base of every flow screen: the run it shows, the scenario's tint and a binding that calls refresh()
// once per main-queue turn after any watched field changed. It watches the run's RunState already; a screen
// adds its run's own fields, builds its widgets, and ends its constructor with `binding().flush()` so that
// the first picture is complete. Screens keep no copy of run data: refresh() reads the run and sets widgets.
// Main thread.
//
//   class DictationScreen : public FlowScreenBase<DictationRun> {
//     public:
//       DictationScreen(std::shared_ptr<DictationRun> run, QColor tint) : FlowScreenBase(std::move(run),
//       tint) {
//           ... widgets ...
//           binding().watch(this->run()->transcript());
//           binding().flush();
//       }
//     protected:
//       void refresh() override { ... }
//   };
template <typename Run> class FlowScreenBase : public QWidget {
  public:
    FlowScreenBase(std::shared_ptr<Run> run, QColor tint, QWidget* parent = nullptr)
        : QWidget(parent), run_(std::move(run)), tint_(std::move(tint)),
          binding_(new RunBinding(this, [this] { refresh(); })) {
        binding_->watch(run_->state());
        // The first refresh: on the next turn, or at once when the screen flushes.
        binding_->schedule();
    }

    const std::shared_ptr<Run>& run() const { return run_; }
    const QColor& tint() const { return tint_; }
    RunBinding& binding() const { return *binding_; }

  protected:
    // Shows what the run holds now.
    virtual void refresh() {}

  private:
    std::shared_ptr<Run> run_;
    QColor tint_;
    RunBinding* binding_;
};

// Makes `Screen` (constructed from the run and the tint) the screen of runs of exactly type `Run`.
template <typename Run, typename Screen>
void registerScreen(ScreenRegistry& registry = ScreenRegistry::shared()) {
    registry.add<Run>([](const std::shared_ptr<Run>& run, const QColor& tint) -> QWidget* {
        return new Screen(run, tint);
    });
}

// Registers every flow screen of the application; called once at start-up by the application, the gallery
// and the tests (a static initializer in a static library could be dropped by the linker). Calling it again
// changes nothing.
void registerFlowScreens(ScreenRegistry& registry = ScreenRegistry::shared());

} // namespace dravik
