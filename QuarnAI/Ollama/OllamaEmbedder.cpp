/*
 * Splits the texts into batches, sends them one after another through the client, and scales each
 * returned vector to unit length.
 */
#include "QuarnAI/Ollama/OllamaEmbedder.h"

#include <algorithm>

#include "QuarnAI/Core/VectorMath.h"

namespace quarn {

EngineLabel OllamaEmbedder::label() const {
    // Named as a person reads it, like the text models' "Ollama · MLX": the tag is no name.
    return EngineLabel{"ollama." + tag, "Qwen3 임베딩", "Ollama", EngineLabel::Kind::embedding};
}

std::vector<std::vector<float>> OllamaEmbedder::embed(const std::vector<std::string>& texts, size_t batchSize,
                                                      const CancelToken& token) const {
    // A step of 0 would keep the loop below from advancing.
    batchSize = std::max<size_t>(batchSize, 1);
    std::vector<std::vector<float>> vectors;
    vectors.reserve(texts.size());
    for (size_t start = 0; start < texts.size(); start += batchSize) {
        // The minimum shortens the last batch: 70 texts at a size of 32 go out as 32, 32 and 6.
        auto end = texts.begin() + static_cast<std::ptrdiff_t>(std::min(texts.size(), start + batchSize));
        std::vector<std::string> batch(texts.begin() + static_cast<std::ptrdiff_t>(start), end);
        for (auto& vector : client.embed(tag, batch, token))
            vectors.push_back(VectorMath::normalized(std::move(vector)));
    }
    return vectors;
}

} // namespace quarn
