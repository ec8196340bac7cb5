#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "QuarnAI/Engines/DynamicGenerationSchema.h"
#include "QuarnSupport/CancelToken.h"

namespace quarn {

// How the on-device model samples one answer; absent fields take the model's defaults.
struct GenerationOptions {
    std::optional<double> temperature{};
    std::optional<int> maximumResponseTokens{};

    bool operator==(const GenerationOptions&) const = default;
};

// One conversation with the on-device model, opened with its instructions. Never shared between calls.
class LanguageModelSession {
  public:
    // A failure of generation as the framework reports it.
    class GenerationError : public std::runtime_error {
      public:
        enum class Case {
            exceededContextWindowSize,
            assetsUnavailable,
            guardrailViolation,
            unsupportedGuide,
            unsupportedLanguageOrLocale,
            decodingFailure,
            rateLimited,
            concurrentRequests,
            refusal,
        };

        explicit GenerationError(Case errorCase, std::string explanation = {})
            : std::runtime_error("on-device generation error"), errorCase(errorCase),
              explanation(std::move(explanation)) {}

        Case errorCase;
        // The model's own words for a refusal; never shown.
        std::string explanation;
    };

    // Receives the whole answer so far: the text, or the partial answer's JSON text.
    using SnapshotHandler = std::function<void(const std::string& content)>;

    virtual ~LanguageModelSession() = default;

    // Streams a text answer to `prompt` as cumulative snapshots and returns when it is complete. Throws
    // LanguageModelError, GenerationError, or CancellationError once `token` is cancelled; an exception
    // of `onSnapshot` passes through and stops generation.
    virtual void streamResponse(const std::string& prompt, const GenerationOptions& options,
                                const SnapshotHandler& onSnapshot, const CancelToken& token) = 0;
    // The same for an answer guided by `schema`, which is also put into the prompt when
    // `includeSchemaInPrompt` is set.
    virtual void streamResponse(const std::string& prompt, const GenerationSchema& schema,
                                bool includeSchemaInPrompt, const GenerationOptions& options,
                                const SnapshotHandler& onSnapshot, const CancelToken& token) = 0;
};

} // namespace quarn
