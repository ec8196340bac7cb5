#include "Dravik/UI/Demo/DemoSlots.h"

namespace dravik {

// The zoom layer installs itself here.
void installDemoZoom(DemoWindow&) {}

} // namespace dravik
