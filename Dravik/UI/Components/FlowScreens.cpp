#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Screens/CallView.h"

namespace dravik {

void registerFlowScreens(ScreenRegistry& registry) {
    // One line per flow screen: registerScreen<ReportRun, ReportScreen>(registry);
    registerScreen<vel::CallRun, CallView>(registry);
}

} // namespace dravik
