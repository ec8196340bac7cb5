#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Screens/ConsentView.h"
#include "Dravik/UI/Screens/RedactView.h"
#include "Dravik/UI/Screens/ReviewView.h"

namespace dravik {

void registerFlowScreens(ScreenRegistry& registry) {
    // One line per flow screen: registerScreen<ReportRun, ReportScreen>(registry);
    registerScreen<vel::ReviewRun, ReviewView>(registry);
    registerScreen<vel::RedactRun, RedactView>(registry);
    registerScreen<vel::ConsentRun, ConsentView>(registry);
}

} // namespace dravik
