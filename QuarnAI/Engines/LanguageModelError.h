#pragma once

#include <stdexcept>

namespace quarn {

// A failure of the on-device language model as its framework reports it.
class LanguageModelError : public std::runtime_error {
  public:
    enum class Case {
        contextSizeExceeded,
        rateLimited,
        guardrailViolation,
        refusal,
        unsupportedCapability,
        unsupportedTranscriptContent,
        unsupportedGenerationGuide,
        unsupportedLanguageOrLocale,
        timeout,
        other,
    };

    explicit LanguageModelError(Case errorCase)
        : std::runtime_error("on-device language model error"), errorCase(errorCase) {}

    Case errorCase;
};

} // namespace quarn
