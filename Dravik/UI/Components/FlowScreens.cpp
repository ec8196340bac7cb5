#include "Dravik/UI/Components/FlowScreenBase.h"

namespace dravik {

void registerFlowScreens(ScreenRegistry& registry) {
    // One line per flow screen: registerScreen<ReportRun, ReportScreen>(registry);
    (void)registry;
}

} // namespace dravik
