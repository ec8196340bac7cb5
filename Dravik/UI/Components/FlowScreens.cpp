#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Screens/AgentView.h"

namespace dravik {

void registerFlowScreens(ScreenRegistry& registry) {
    // One line per flow screen: registerScreen<ReportRun, ReportScreen>(registry);
    registerScreen<vel::AgentRun, AgentView>(registry);
}

} // namespace dravik
