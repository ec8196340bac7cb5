#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Screens/RagView.h"

namespace dravik {

void registerFlowScreens(ScreenRegistry& registry) {
    // One line per flow screen: registerScreen<ReportRun, ReportScreen>(registry);
    registerScreen<vel::RagRun, RagView>(registry);
}

} // namespace dravik
