/*
 * Chooses the run class for a scenario's configuration at compile time and constructs it at run
 * time. DemoRunFactory::make visits the configuration variant, which hands makeRunFor the concrete
 * type; RunFor maps that type to a run class, and makeRunFor builds it with the constructor that
 * class has. A compile-time check over the variant's alternatives keeps the table complete.
 */
#include "VelCore/Session/DemoRunFactory.h"

#include <type_traits>
#include <variant>

#include "VelCore/Flows/CompareFlow.h"
#include "VelCore/Flows/ReportFlow.h"
#include "VelCore/Flows/WritingFlow.h"
#include "VelCore/Flows/ConsentFlow.h"
#include "VelCore/Flows/RedactFlow.h"
#include "VelCore/Flows/ReviewFlow.h"
#include "VelCore/Flows/ComposeFlow.h"
#include "VelCore/Flows/OCRFlow.h"
#include "VelCore/Flows/CrewFlow.h"
#include "VelCore/Flows/ReconcileFlow.h"
#include "VelCore/Flows/AgentFlow.h"
#include "VelCore/Flows/CallFlow.h"
#include "VelCore/Flows/RagFlow.h"
#include "VelCore/Flows/BriefingFlow.h"
#include "VelCore/Flows/TranslateFlow.h"
#include "VelCore/Flows/JudgeFlow.h"
#include "VelCore/Flows/ImageGenFlow.h"
#include "VelCore/Flows/VoiceFlow.h"
#include "VelCore/Flows/ConversationFlow.h"
#include "VelCore/Flows/AnnounceFlow.h"
#include "VelCore/Flows/InspectFlow.h"
#include "VelCore/Session/PendingRun.h"

namespace vel {

namespace {

// The registration table: the run type of each flow's configuration. A flow without a line here runs as
// a PendingRun. A run type is made as Run(scenario, config, context):
//   template <> struct RunFor<CompareConfig> { using type = CompareRun; };
template <typename Config> struct RunFor { using type = PendingRun; };
// A new flow needs its header included above and its line in this table, ahead of the assertion
// below: a specialization must be declared before the first use that would instantiate the general
// template.
template <> struct RunFor<CompareConfig> { using type = CompareRun; };
template <> struct RunFor<ReportConfig> { using type = ReportRun; };
template <> struct RunFor<WritingConfig> { using type = WritingRun; };
template <> struct RunFor<ReviewConfig> { using type = ReviewRun; };
template <> struct RunFor<RedactConfig> { using type = RedactRun; };
template <> struct RunFor<ComposeConfig> { using type = ComposeRun; };
template <> struct RunFor<ReconcileConfig> { using type = ReconcileRun; };
template <> struct RunFor<AgentConfig> { using type = AgentRun; };
template <> struct RunFor<ConsentConfig> { using type = ConsentRun; };
template <> struct RunFor<CallConfig> { using type = CallRun; };
template <> struct RunFor<RagConfig> { using type = RagRun; };
template <> struct RunFor<TranslateConfig> { using type = TranslateRun; };
template <> struct RunFor<BriefingConfig> { using type = BriefingRun; };
template <> struct RunFor<OCRConfig> { using type = OCRRun; };
template <> struct RunFor<JudgeConfig> { using type = JudgeRun; };
template <> struct RunFor<CrewConfig> { using type = CrewRun; };
template <> struct RunFor<ImageGenConfig> { using type = ImageGenRun; };
template <> struct RunFor<VoiceConfig> { using type = VoiceRun; };
template <> struct RunFor<LiveConfig> { using type = LiveRun; };
template <> struct RunFor<ConversationConfig> { using type = ConversationRun; };
template <> struct RunFor<AnnounceConfig> { using type = AnnounceRun; };
template <> struct RunFor<InspectConfig> { using type = InspectRun; };

// Every flow of the catalog types has its run; PendingRun stays for a flow a newer catalog brings.
template <typename Storage> struct EveryFlowHasItsRun;
// Matching on std::variant unpacks its alternatives, and the fold joins one test per alternative
// with &&. For two configurations of which only the first has a line, it gives true && false, so
// false.
template <typename... Configs> struct EveryFlowHasItsRun<std::variant<Configs...>> {
    static constexpr bool value = (!std::is_same_v<typename RunFor<Configs>::type, PendingRun> && ...);
};
// Without this check a forgotten line would still compile and show up only when a step of the
// PendingRun throws.
static_assert(EveryFlowHasItsRun<FlowConfig::Storage>::value, "a flow of the catalog has no run in the table");

template <typename Config>
std::shared_ptr<DemoRun> makeRunFor(const Scenario& scenario, const Config& config,
                                    const RunContext& context) {
    using Run = typename RunFor<Config>::type;
    // The branch must be constexpr: the one not taken is discarded, so PendingRun needs no
    // three-argument constructor and the other runs need none taking a RunState.
    if constexpr (std::is_same_v<Run, PendingRun>) {
        return std::make_shared<PendingRun>(std::make_shared<RunState>(scenario));
    } else {
        return std::make_shared<Run>(scenario, config, context);
    }
}

} // namespace

std::shared_ptr<DemoRun> DemoRunFactory::make(const Scenario& scenario, const RunContext& context) {
    // std::visit demands one return type for all alternatives, hence makeRunFor returns the base
    // pointer whatever it builds. A CompareConfig, for example, arrives with Config deduced as
    // CompareConfig and comes back as a CompareRun held as a DemoRun.
    return std::visit([&](const auto& config) { return makeRunFor(scenario, config, context); },
                      scenario.config.storage());
}

} // namespace vel
