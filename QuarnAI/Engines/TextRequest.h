#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/ChatMessage.h"
#include "QuarnAI/Engines/ToolSpec.h"

namespace quarn {

// One generation request.
struct TextRequest {
    std::optional<std::string> system{};
    // Oldest first.
    std::vector<ChatMessage> messages{};
    // Sampling temperature; callers always choose it.
    double temperature = 0;
    // Upper bound of generated tokens; absent means the engine's default.
    std::optional<int> maxTokens{};
    // Tools offered to the model; empty means none.
    std::vector<ToolSpec> tools{};
    // What the caller asks for, which `TextEngine::respond` holds the text to: a sentence, unless the
    // request puts a question whose answer may be a number, a time, a date, an amount or a code alone.
    // A structured answer's fields declare it in their schema instead (OutputSchema::text).
    AnswerText::Asked asked = AnswerText::Asked::sentence;

    // One user message holding the prompt and the images, no tools.
    static TextRequest fromPrompt(std::optional<std::string> system, std::string prompt,
                                  std::vector<std::string> images, double temperature,
                                  std::optional<int> maxTokens);

    bool hasImages() const;
    // A tokenizer-free guess: characters of the system text and the messages / 1.6, truncated, plus 800
    // per image. Engines refuse requests above their input budget by it.
    int64_t estimatedTokens() const;
};

} // namespace quarn
