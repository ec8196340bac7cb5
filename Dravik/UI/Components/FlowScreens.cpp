#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/TextViews/BriefingView.h"
#include "Dravik/UI/TextViews/TranslateView.h"

namespace dravik {

void registerFlowScreens(ScreenRegistry& registry) {
    // One line per flow screen: registerScreen<ReportRun, ReportScreen>(registry);
    registerScreen<vel::TranslateRun, TranslateView>(registry);
    registerScreen<vel::BriefingRun, BriefingView>(registry);
}

} // namespace dravik
