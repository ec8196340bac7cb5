#include "Dravik/Model/UserDefaults.h"
#include "Dravik/UI/Demo/DemoSlots.h"
#include "Dravik/UI/Demo/SidePanel.h"

namespace dravik {

QWidget* makeDemoSidePanel(const DemoPanelInput& input, QWidget* parent) {
    // Without the application's settings the grouping lives in memory for this process.
    static UserDefaults* fallback = new UserDefaults({}, quarn::KeyValueStore::inMemory());
    UserDefaults& defaults = input.defaults ? *input.defaults : *fallback;
    return new SidePanel(input.model, input.run->sharedState(), input.tint, defaults, nullptr, parent);
}

} // namespace dravik
