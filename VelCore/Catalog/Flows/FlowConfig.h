#pragma once

#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/FlowKind.h"
#include "VelCore/Catalog/Flows/AgentConfig.h"
#include "VelCore/Catalog/Flows/AnnounceConfig.h"
#include "VelCore/Catalog/Flows/BriefingConfig.h"
#include "VelCore/Catalog/Flows/CallConfig.h"
#include "VelCore/Catalog/Flows/CompareConfig.h"
#include "VelCore/Catalog/Flows/ComposeConfig.h"
#include "VelCore/Catalog/Flows/ConsentConfig.h"
#include "VelCore/Catalog/Flows/ConversationConfig.h"
#include "VelCore/Catalog/Flows/CrewConfig.h"
#include "VelCore/Catalog/Flows/ImageGenConfig.h"
#include "VelCore/Catalog/Flows/InspectConfig.h"
#include "VelCore/Catalog/Flows/JudgeConfig.h"
#include "VelCore/Catalog/Flows/LiveConfig.h"
#include "VelCore/Catalog/Flows/OCRConfig.h"
#include "VelCore/Catalog/Flows/RagConfig.h"
#include "VelCore/Catalog/Flows/ReconcileConfig.h"
#include "VelCore/Catalog/Flows/RedactConfig.h"
#include "VelCore/Catalog/Flows/ReportConfig.h"
#include "VelCore/Catalog/Flows/ReviewConfig.h"
#include "VelCore/Catalog/Flows/TranslateConfig.h"
#include "VelCore/Catalog/Flows/VoiceConfig.h"
#include "VelCore/Catalog/Flows/WritingConfig.h"

namespace vel {

// A scenario's "config": the configuration struct of its flow. The flow is not stored inside; decoding
// is told it, so the case always names the scenario's flow. No equality of its own.
class FlowConfig {
  public:
    // One alternative per FlowKind, in FlowKind's case order.
    using Storage =
        std::variant<CallConfig, ConversationConfig, ReconcileConfig, RagConfig, AnnounceConfig,
                     InspectConfig, VoiceConfig, LiveConfig, OCRConfig, TranslateConfig, CompareConfig,
                     ImageGenConfig, ReportConfig, JudgeConfig, BriefingConfig, ConsentConfig, AgentConfig,
                     ComposeConfig, CrewConfig, ReviewConfig, RedactConfig, WritingConfig>;

    template <typename Config>
    requires std::is_constructible_v<Storage, Config&&> FlowConfig(Config&& config)
        : storage_(std::forward<Config>(config)) {}

    // The struct of `flow` decoded from `json`, which must be an object. Errors are DecodingErrors with
    // paths relative to the configuration; there is no fallback to another struct or a default.
    static FlowConfig decode(const nlohmann::json& json, FlowKind flow);
    // The configuration under a scenario object's "config" key, which reads as null when missing; errors
    // are located under "config".
    static FlowConfig decodeMember(const nlohmann::json& scenario, FlowKind flow);
    // The carried struct as one JSON object.
    nlohmann::json encode() const;

    FlowKind kind() const { return static_cast<FlowKind::Value>(storage_.index()); }
    template <typename Config> const Config* get() const { return std::get_if<Config>(&storage_); }
    const Storage& storage() const { return storage_; }

  private:
    Storage storage_;
};

} // namespace vel
