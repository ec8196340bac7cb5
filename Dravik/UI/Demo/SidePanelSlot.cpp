/*
 * Makes a demo window's side panel from its slot input; the null workspace makes the panel create
 * its own.
 */
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Demo/DemoSlots.h"
#include "Dravik/UI/Demo/SidePanel.h"

namespace dravik {

QWidget* makeDemoSidePanel(const DemoPanelInput& input, QWidget* parent) {
    return new SidePanel(input.model, input.run->sharedState(), input.tint, input.defaults, nullptr, parent);
}

} // namespace dravik
