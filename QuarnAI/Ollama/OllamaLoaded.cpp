/*
 * Builds the record of a loaded model from one entry of the server's list; a missing name alone
 * rejects the entry.
 */
#include "QuarnAI/Ollama/OllamaLoaded.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Ollama/OllamaReply.h"

namespace quarn {

size_t OllamaLoaded::hash() const {
    return hashFields(name, sizeVRAM, contextLength, runner);
}

std::optional<OllamaLoaded> OllamaLoaded::fromPsEntry(const nlohmann::json& entry) {
    auto name = OllamaReply::stringMember(entry, "name");
    if (!name) return std::nullopt;
    OllamaLoaded loaded;
    loaded.name = *name;
    // An unreadable size becomes 0, whereas context length and runner stay absent, so unknown
    // remains distinguishable there.
    loaded.sizeVRAM = OllamaReply::integerMember(entry, "size_vram").value_or(0);
    loaded.contextLength = OllamaReply::integerMember(entry, "context_length");
    loaded.runner = OllamaReply::stringMember(entry, "runner");
    return loaded;
}

} // namespace quarn
