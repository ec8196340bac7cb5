#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <typeindex>

#include "VelCore/Run/DemoRun.h"

namespace dravik {

// Which flow screen shows which run: the exact type of the run object to a factory of its screen. The flow
// screens add themselves; a run of a type without an entry (a PendingRun among them) has no screen.
// Main thread.
class ScreenRegistry {
  public:
    // Makes the screen of `run` (of the registered type) drawn in `tint`.
    using Factory = std::function<QWidget*(const std::shared_ptr<vel::DemoRun>& run, const QColor& tint)>;

    // The registry the demo windows use.
    static ScreenRegistry& shared();

    // Registers the screen of runs whose exact type is `runType`; a later entry replaces an earlier one.
    void add(std::type_index runType, Factory factory);
    template <typename Run>
    void add(std::function<QWidget*(const std::shared_ptr<Run>& run, const QColor& tint)> factory) {
        add(std::type_index(typeid(Run)),
            [factory = std::move(factory)](const std::shared_ptr<vel::DemoRun>& run, const QColor& tint) {
                return factory(std::static_pointer_cast<Run>(run), tint);
            });
    }
    void remove(std::type_index runType);

    bool has(const vel::DemoRun& run) const;
    // The screen of `run`, or null when its type has none.
    QWidget* make(const std::shared_ptr<vel::DemoRun>& run, const QColor& tint) const;

  private:
    std::map<std::type_index, Factory> factories_;
};

} // namespace dravik
