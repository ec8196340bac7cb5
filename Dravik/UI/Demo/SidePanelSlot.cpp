#include "Dravik/UI/Demo/DemoSlots.h"

namespace dravik {

// The side panel's own widget takes this place; until then the slot stays empty.
QWidget* makeDemoSidePanel(const DemoPanelInput&, QWidget* parent) {
    return new QWidget(parent);
}

} // namespace dravik
