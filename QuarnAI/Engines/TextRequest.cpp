/*
 * Builds a request from a single prompt and walks the messages of any request to tell whether one
 * carries an image and how many tokens the input may cost.
 */
#include "QuarnAI/Engines/TextRequest.h"

#include "QuarnSupport/Unicode.h"

namespace quarn {

TextRequest TextRequest::fromPrompt(std::optional<std::string> system, std::string prompt,
                                    std::vector<std::string> images, double temperature,
                                    std::optional<int> maxTokens) {
    TextRequest request;
    request.system = std::move(system);
    request.messages.push_back(ChatMessage::user(std::move(prompt), std::move(images)));
    request.temperature = temperature;
    request.maxTokens = maxTokens;
    return request;
}

bool TextRequest::hasImages() const {
    for (const auto& message : messages) {
        if (!message.images.empty()) return true;
    }
    return false;
}

int64_t TextRequest::estimatedTokens() const {
    size_t characters = system ? Unicode::graphemeCount(*system) : 0;
    int64_t images = 0;
    for (const auto& message : messages) {
        characters += Unicode::graphemeCount(message.content);
        images += static_cast<int64_t>(message.images.size());
    }
    // Only the text share is truncated: 100 characters and 2 images give 62 + 1600 = 1662. Tool
    // specifications are not counted.
    return static_cast<int64_t>(static_cast<double>(characters) / 1.6) + 800 * images;
}

} // namespace quarn
