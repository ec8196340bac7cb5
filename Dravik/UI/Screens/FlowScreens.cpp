/*
 * Ties every flow screen named here to the run type it shows, so that a ScreenRegistry can find
 * the view for a run. A caller passes in its registry, and each registerScreen call adds one pair
 * of run and view to it. Nothing is built or shown here, and the file keeps no state of its own.
 * The many includes are needed because the template calls name the concrete view classes.
 */
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Screens/CompareView.h"
#include "Dravik/UI/Screens/ReportView.h"
#include "Dravik/UI/Screens/WritingView.h"
#include "Dravik/UI/Screens/ConsentView.h"
#include "Dravik/UI/Screens/RedactView.h"
#include "Dravik/UI/Screens/ReviewView.h"
#include "Dravik/UI/Screens/ReconcileView.h"
#include "Dravik/UI/Screens/AgentView.h"
#include "Dravik/UI/Screens/ComposeView.h"
#include "Dravik/UI/Screens/CrewView.h"
#include "Dravik/UI/Screens/CallView.h"
#include "Dravik/UI/Screens/ConversationView.h"
#include "Dravik/UI/Screens/RagView.h"
#include "Dravik/UI/Screens/JudgeView.h"
#include "Dravik/UI/Screens/ImageGenView.h"
#include "Dravik/UI/Screens/InspectView.h"
#include "Dravik/UI/Screens/OCRView.h"
#include "Dravik/UI/Screens/VoiceViews.h"
#include "Dravik/UI/Screens/BriefingView.h"
#include "Dravik/UI/Screens/TranslateView.h"
#include "Dravik/UI/Screens/AnnounceView.h"

namespace dravik {

// A new flow screen needs its header included above and one line here. Without the line the view
// still compiles, but this function never tells the registry about it.
void registerFlowScreens(ScreenRegistry& registry) {
    // One line per flow screen: registerScreen<ReportRun, ReportScreen>(registry);
    registerScreen<vel::CompareRun, CompareView>(registry);
    registerScreen<vel::ReportRun, ReportView>(registry);
    registerScreen<vel::WritingRun, WritingView>(registry);
    registerScreen<vel::ReviewRun, ReviewView>(registry);
    registerScreen<vel::RedactRun, RedactView>(registry);
    registerScreen<vel::ReconcileRun, ReconcileView>(registry);
    registerScreen<vel::AgentRun, AgentView>(registry);
    (void)registry;
    registerScreen<vel::ComposeRun, ComposeView>(registry);
    registerScreen<vel::ConsentRun, ConsentView>(registry);
    registerScreen<vel::CallRun, CallView>(registry);
    registerScreen<vel::ConversationRun, ConversationView>(registry);
    registerScreen<vel::RagRun, RagView>(registry);
    registerScreen<vel::OCRRun, OCRView>(registry);
    registerScreen<vel::TranslateRun, TranslateView>(registry);
    registerScreen<vel::BriefingRun, BriefingView>(registry);
    registerScreen<vel::JudgeRun, JudgeView>(registry);
    // The two types must belong together: CrewView derives from FlowScreenBase<vel::CrewRun>, so
    // that run type is the one to name first.
    registerScreen<vel::CrewRun, CrewView>(registry);
    registerScreen<vel::ImageGenRun, ImageGenView>(registry);
    registerScreen<vel::VoiceRun, VoiceView>(registry);
    registerScreen<vel::LiveRun, LiveView>(registry);
    registerScreen<vel::AnnounceRun, AnnounceView>(registry);
    registerScreen<vel::InspectRun, InspectView>(registry);
}

} // namespace dravik
