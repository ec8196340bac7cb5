#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Screens/CompareView.h"
#include "Dravik/UI/Screens/ReportView.h"
#include "Dravik/UI/Screens/WritingView.h"

namespace dravik {

void registerFlowScreens(ScreenRegistry& registry) {
    // One line per flow screen: registerScreen<ReportRun, ReportScreen>(registry);
    registerScreen<vel::CompareRun, CompareView>(registry);
    registerScreen<vel::ReportRun, ReportView>(registry);
    registerScreen<vel::WritingRun, WritingView>(registry);
}

} // namespace dravik
