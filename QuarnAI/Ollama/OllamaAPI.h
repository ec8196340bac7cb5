#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readers of the replies that the server manager requests itself.
namespace quarn::OllamaAPI {

// What "api/show" tells about a model.
struct ModelInfo {
    std::vector<std::string> capabilities{};
    std::optional<int64_t> contextLength{};

    bool operator==(const ModelInfo&) const = default;

    // Tool calling and at least 64K of context.
    bool supportsToolsAt64K() const;
};

// One line of an "api/pull" reply.
struct PullEvent {
    std::optional<std::string> status{};
    std::optional<int64_t> total{};
    std::optional<int64_t> completed{};
    std::optional<std::string> error{};

    bool operator==(const PullEvent&) const = default;

    bool isSuccess() const { return status == "success"; }
};

// Absent unless the reply is a JSON object. The context length is the first "*.context_length" member of
// "model_info" in document order.
std::optional<ModelInfo> modelInfo(std::string_view reply);
// Absent unless the line is a JSON object.
std::optional<PullEvent> pullEvent(std::string_view line);
// True when a code-requirement text names the pinned release's signing team ("TeamIdentifier=…").
bool namesExpectedTeam(std::string_view requirement);

} // namespace quarn::OllamaAPI
