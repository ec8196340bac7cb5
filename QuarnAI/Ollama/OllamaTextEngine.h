#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Ollama/OllamaClient.h"

namespace quarn {

// The local engine: one model of the managed server, named by its tag. An immutable value that keeps no
// connection; any number of calls may run on it at once.
class OllamaTextEngine : public TextEngine {
  public:
    // The context the engine keeps free for the answer.
    static constexpr int64_t answerReserve = 1024;
    // The most answer bytes one request takes: its token limit (the server's default when it sets none)
    // at 32 bytes a token, at least 64 KiB. A server sending more is not answering the request; the call
    // ends there and fails instead of holding a flood in memory.
    static size_t answerByteLimit(const TextRequest& request);

    // `info` is the catalog's entry for the tag, when it lists one; `context` the context length every
    // chat asks for; `runner` the runner the server last reported for the model.
    OllamaTextEngine(std::string tag, std::optional<ModelInfo> info, OllamaClient client, int64_t context,
                     std::optional<std::string> runner = std::nullopt);

    const std::string& tag() const { return tag_; }
    const std::optional<ModelInfo>& info() const { return info_; }
    const OllamaClient& client() const { return client_; }
    int64_t context() const { return context_; }
    const std::optional<std::string>& runner() const { return runner_; }

    // "ollama." and the tag; the catalog title or the tag; the runner's title.
    EngineLabel label() const override;
    bool supportsVision() const override;
    bool supportsTools() const override;
    // The context less the answer's reserve.
    int64_t inputBudget() const override;

    // Deltas and tool calls as the chunks arrive, then done with the call's usage. An answer beyond
    // answerByteLimit ends the call with an error.
    void stream(const TextRequest& request, const EventHandler& onEvent,
                const CancelToken& token) const override;
    // The markers of the model's own chat template, as the server reports it, and those of the model
    // families the catalog ships. A server that cannot tell (an error reply, no template) leaves the
    // latter; one that is down, or a tripped memory guard, fails the call.
    std::vector<std::string> turnMarkers(const CancelToken& token) const override;
    // Streams the answer with the schema as its format and parses it leniently. An answer that is not
    // JSON is asked for once more at temperature 0 when the request's temperature is above 0; otherwise
    // it fails: an answer with nothing a person reads as the engine's empty answer, one cut at the token
    // limit as "의 답이 길이 제한에 걸려 끝나지 못했어요", else with a NotJSONError whose detail is the title
    // followed by "의 답이 JSON이 아니다".
    std::pair<JSONValue, Usage> generateValue(const TextRequest& request, const OutputSchema& schema,
                                              const PartialHandler& onPartial,
                                              const CancelToken& token) const override;

  private:
    std::string title() const;

    std::string tag_;
    std::optional<ModelInfo> info_;
    OllamaClient client_;
    int64_t context_;
    std::optional<std::string> runner_;
};

} // namespace quarn
