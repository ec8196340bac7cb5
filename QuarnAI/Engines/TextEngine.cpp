#include "QuarnAI/Engines/TextEngine.h"

namespace quarn {

std::pair<std::string, Usage> TextEngine::respond(const TextRequest& request, const PartialHandler& onPartial,
                                                  const CancelToken& token) const {
    std::string text;
    Usage usage;
    stream(
        request,
        [&](const TextEvent& event) {
            if (const auto* delta = event.deltaText()) {
                text += *delta;
                if (onPartial) onPartial(text);
            } else if (const auto* replacement = event.replacementText()) {
                text = *replacement;
                if (onPartial) onPartial(text);
            } else if (const auto* done = event.doneUsage()) {
                usage = *done;
            }
        },
        token);
    token.throwIfCancelled();
    return {std::move(text), std::move(usage)};
}

} // namespace quarn
