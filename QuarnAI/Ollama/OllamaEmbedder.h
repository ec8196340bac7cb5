#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/CancelToken.h"

namespace quarn {

// Turns texts into unit-length embedding vectors with one model of the local server. An immutable value.
struct OllamaEmbedder {
    // The embedding model's name on the server.
    std::string tag;
    OllamaClient client;

    // Same id as a text engine of the same tag.
    EngineLabel label() const;

    // One unit vector per text, in input order, asked for `batchSize` texts at a time (one request after
    // the other; a size below 1 counts as 1). No texts, no request. Any batch's failure is thrown and
    // the vectors of earlier batches are dropped.
    std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, size_t batchSize = 32,
                                          const CancelToken& token = CancelToken::current()) const;
};

} // namespace quarn
