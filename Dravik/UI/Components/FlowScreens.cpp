#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Screens/ReconcileView.h"

namespace dravik {

void registerFlowScreens(ScreenRegistry& registry) {
    // One line per flow screen: registerScreen<ReportRun, ReportScreen>(registry);
    registerScreen<vel::ReconcileRun, ReconcileView>(registry);
}

} // namespace dravik
