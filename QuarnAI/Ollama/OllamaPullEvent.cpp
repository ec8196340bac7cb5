/*
 * Hashes all five fields that equality compares, so equal events hash alike.
 */
#include "QuarnAI/Ollama/OllamaPullEvent.h"

#include "QuarnAI/Core/HashCombine.h"

namespace quarn {

size_t OllamaPullEvent::hash() const {
    return hashFields(status, digest, total, completed, error);
}

} // namespace quarn
