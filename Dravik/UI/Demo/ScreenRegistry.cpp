/*
 * Maps the exact type of a run object to the factory that builds its screen, in one map shared
 * through a function-local static.
 */
#include "Dravik/UI/Demo/ScreenRegistry.h"

namespace dravik {

ScreenRegistry& ScreenRegistry::shared() {
    static ScreenRegistry registry;
    return registry;
}

void ScreenRegistry::add(std::type_index runType, Factory factory) {
    factories_.insert_or_assign(runType, std::move(factory));
}

void ScreenRegistry::remove(std::type_index runType) {
    factories_.erase(runType);
}

bool ScreenRegistry::has(const vel::DemoRun& run) const {
    return factories_.contains(std::type_index(typeid(run)));
}

QWidget* ScreenRegistry::make(const std::shared_ptr<vel::DemoRun>& run, const QColor& tint) const {
    if (!run) return nullptr;
    // The null check comes first, because typeid must read the real object here; a subclass of a
    // registered run type finds no entry.
    const vel::DemoRun& demo = *run;
    auto found = factories_.find(std::type_index(typeid(demo)));
    if (found == factories_.end()) return nullptr;
    return found->second(run, tint);
}

} // namespace dravik
