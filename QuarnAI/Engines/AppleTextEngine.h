#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Engines/ChatMessage.h"
#include "QuarnAI/Engines/LanguageModelBackend.h"
#include "QuarnAI/Engines/TextEngine.h"

namespace quarn {

// The engine over the system's on-device language model. Every call opens a fresh session, so each
// request brings its whole history; images and inputs above the budget are refused before any session.
// On Linux the default backend has no model: `isKoreanSupported` is false and calls fail as the framework
// does without its model.
class AppleTextEngine : public TextEngine {
  public:
    // The largest estimated input the model's context of about 8,000 tokens takes.
    static constexpr int64_t contextBudget = 5600;

    AppleTextEngine();
    explicit AppleTextEngine(std::shared_ptr<const LanguageModelBackend> backend);

    EngineLabel label() const override;
    bool supportsVision() const override { return false; }
    bool supportsTools() const override { return false; }
    int64_t inputBudget() const override { return contextBudget; }

    // Turns the model's cumulative snapshots into events: a snapshot that extends the text so far gives a
    // delta with the new characters; one that rewrites earlier text gives a replacement with the whole
    // text, so the text a consumer keeps always equals the last snapshot. Tools are ignored.
    void stream(const TextRequest& request, const EventHandler& onEvent,
                const CancelToken& token) const override;
    // Guided by the schema's dynamic form rooted at "Result"; `onPartial` gets each snapshot's JSON text.
    // No retry: an answer that is not strict JSON fails with "Apple Intelligence의 답을 읽지 못했다".
    std::pair<JSONValue, Usage> generateValue(const TextRequest& request, const OutputSchema& schema,
                                              const PartialHandler& onPartial,
                                              const CancelToken& token) const override;

    // The system text, then the content of every system message, joined by line feeds.
    static std::string instructions(const std::optional<std::string>& system,
                                    const std::vector<ChatMessage>& messages);
    // The non-system messages: one alone as it is, several as "사용자: ", "도우미: " or "도구 결과: "
    // turns separated by blank lines.
    static std::string prompt(const std::vector<ChatMessage>& messages);
    // The model's failures as QuarnError with Korean text (refusals flagged); any other error unchanged.
    static std::exception_ptr mapError(std::exception_ptr error);
    // Leading user-perceived characters the two texts share.
    static size_t commonPrefixLength(std::string_view a, std::string_view b);

    // True when the model is available and supports Korean ("ko_KR").
    bool isKoreanSupported() const;

  private:
    std::shared_ptr<const LanguageModelBackend> backend_;
};

} // namespace quarn
