#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Screens/ComposeView.h"

namespace dravik {

void registerFlowScreens(ScreenRegistry& registry) {
    // One line per flow screen: registerScreen<ReportRun, ReportScreen>(registry);
    (void)registry;
    registerScreen<vel::ComposeRun, ComposeView>(registry);
}

} // namespace dravik
