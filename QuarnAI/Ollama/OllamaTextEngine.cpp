#include "QuarnAI/Ollama/OllamaTextEngine.h"

#include <algorithm>
#include <chrono>

#include "QuarnAI/Core/Characters.h"
#include "QuarnAI/Core/MemoryGuard.h"
#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/NotJSONError.h"
#include "QuarnAI/Engines/TurnMarkers.h"
#include "QuarnAI/Ollama/OllamaModel.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

std::optional<double> rate(std::optional<int64_t> count, std::optional<int64_t> nanos) {
    if (!count || !nanos || *nanos <= 0) return std::nullopt;
    return static_cast<double>(*count) / (static_cast<double>(*nanos) / 1e9);
}

// Times one call: from just before the request to the first text and to the final chunk.
class UsageMeter {
  public:
    UsageMeter() : start_(Clock::now()) {}

    // Times are those at which the client read the chunks, so that the caller's handling of the events
    // is not counted.
    void addText(const std::string& content, Clock::time_point arrived) {
        if (!firstToken_) firstToken_ = secondsBetween(start_, arrived);
        characters_ += Characters::count(content);
    }

    // `characters` replaces the count of the pieces when the caller holds the whole text.
    Usage finish(const OllamaChatChunk& final, Clock::time_point arrived,
                 std::optional<size_t> characters = std::nullopt) const {
        Usage usage;
        usage.firstTokenSeconds = firstToken_;
        usage.totalSeconds = secondsBetween(start_, arrived);
        if (final.loadNanos) usage.loadSeconds = static_cast<double>(*final.loadNanos) / 1e9;
        usage.inputTokens = final.promptCount;
        usage.outputTokens = final.evalCount;
        usage.tokensPerSecond = rate(final.evalCount, final.evalNanos);
        usage.promptTokensPerSecond = rate(final.promptCount, final.promptNanos);
        usage.doneReason = final.doneReason;
        if (usage.totalSeconds > 0)
            usage.charsPerSecond = static_cast<double>(characters.value_or(characters_)) / usage.totalSeconds;
        return usage;
    }

  private:
    Clock::time_point start_;
    std::optional<double> firstToken_;
    size_t characters_ = 0;
};

Clock::time_point arrival(const OllamaChatChunk& chunk) {
    return chunk.received == Clock::time_point{} ? Clock::now() : chunk.received;
}

// Sends one chat and hands each chunk with its arrival time to `onChunk`. A cancelled call ends with the
// cancellation, not with the transfer error it caused.
template <typename OnChunk>
void readChat(const OllamaClient& client, std::string body, const CancelToken& token, OnChunk&& onChunk) {
    auto chunks = client.chat(std::move(body), token);
    try {
        while (auto chunk = chunks.next(token)) {
            onChunk(*chunk, arrival(*chunk));
        }
    } catch (...) {
        token.throwIfCancelled();
        throw;
    }
}

// Counts the answer's bytes against the request's limit.
class AnswerBound {
  public:
    AnswerBound(const TextRequest& request, std::string title)
        : limit_(OllamaTextEngine::answerByteLimit(request)),
          tokens_(request.maxTokens.value_or(OllamaClient::defaultMaxTokens)), title_(std::move(title)) {}

    void add(const std::string& content) {
        received_ += content.size();
        if (received_ > limit_) {
            throw QuarnError::withDetail(title_ + "의 답이 끝없이 길어져 받기를 멈췄어요 — 다시 해 보세요",
                                         "요청한 길이 토큰 " + std::to_string(tokens_) + "개, 받은 답 " +
                                             std::to_string(received_) + "바이트");
        }
    }

  private:
    size_t limit_;
    int tokens_;
    std::string title_;
    size_t received_ = 0;
};

} // namespace

size_t OllamaTextEngine::answerByteLimit(const TextRequest& request) {
    constexpr size_t bytesPerToken = 32;
    constexpr size_t floor = 64 * 1024;
    const auto tokens =
        static_cast<size_t>(std::max(request.maxTokens.value_or(OllamaClient::defaultMaxTokens), 0));
    return std::max(floor, tokens * bytesPerToken);
}

OllamaTextEngine::OllamaTextEngine(std::string tag, std::optional<ModelInfo> info, OllamaClient client,
                                   int64_t context, std::optional<std::string> runner)
    : tag_(std::move(tag)), info_(std::move(info)), client_(std::move(client)), context_(context),
      runner_(std::move(runner)) {}

std::string OllamaTextEngine::title() const {
    return info_ ? info_->title : tag_;
}

EngineLabel OllamaTextEngine::label() const {
    OllamaModel model;
    model.runner = runner_;
    return EngineLabel{"ollama." + tag_, title(), model.runnerTitle(), EngineLabel::Kind::ollama};
}

bool OllamaTextEngine::supportsVision() const {
    return info_ && info_->supportsVision();
}

bool OllamaTextEngine::supportsTools() const {
    return info_ && info_->supportsTools();
}

int64_t OllamaTextEngine::inputBudget() const {
    return context_ - answerReserve;
}

void OllamaTextEngine::stream(const TextRequest& request, const EventHandler& onEvent,
                              const CancelToken& token) const {
    std::string body = OllamaClient::encode(tag_, request, std::nullopt, true, context_);
    UsageMeter meter;
    AnswerBound bound(request, title());
    readChat(client_, std::move(body), token, [&](OllamaChatChunk& chunk, Clock::time_point arrived) {
        if (!chunk.content.empty()) {
            bound.add(chunk.content);
            meter.addText(chunk.content, arrived);
            onEvent(TextEvent::delta(std::move(chunk.content)));
        }
        if (!chunk.toolCalls.empty()) onEvent(TextEvent::toolCalls(std::move(chunk.toolCalls)));
        if (chunk.done) onEvent(TextEvent::done(meter.finish(chunk, arrived)));
    });
}

std::vector<std::string> OllamaTextEngine::turnMarkers(const CancelToken& token) const {
    MemoryGuard::check();
    const auto& shipped = TurnMarkers::ofShippedFamilies();
    try {
        if (auto chatTemplate = client_.chatTemplate(tag_, token))
            return TurnMarkers::joined(TurnMarkers::ofTemplate(*chatTemplate), shipped);
    } catch (const NetworkError& error) {
        token.throwIfCancelled();
        // The chat that follows would find the server down too (the starter was asked already).
        if (error.code == NetworkError::Code::cannotConnectToHost ||
            error.code == NetworkError::Code::networkConnectionLost)
            throw;
    } catch (const QuarnError&) {
        token.throwIfCancelled();
        // A reply the chat may well not share (no such model, a refusal): the chat says its own.
    }
    return shipped;
}

std::pair<JSONValue, Usage> OllamaTextEngine::generateValue(const TextRequest& request,
                                                            const OutputSchema& schema,
                                                            const PartialHandler& onPartial,
                                                            const CancelToken& token) const {
    std::string body = OllamaClient::encode(tag_, request, schema, true, context_);
    UsageMeter meter;
    AnswerBound bound(request, title());
    std::string answer;
    Usage usage;
    readChat(client_, std::move(body), token, [&](OllamaChatChunk& chunk, Clock::time_point arrived) {
        if (!chunk.content.empty()) {
            bound.add(chunk.content);
            meter.addText(chunk.content, arrived);
            answer += chunk.content;
            if (onPartial) onPartial(answer);
        }
        if (chunk.done) usage = meter.finish(chunk, arrived, Characters::count(answer));
    });
    token.throwIfCancelled();

    // What a person would not read (a think block, escape sequences) is not looked into for the object.
    const std::string clean = AnswerText::cleaned(answer);
    auto value = JSONValue::extractObject(clean);
    if (!value) {
        if (request.temperature > 0) {
            TextRequest colder = request;
            colder.temperature = 0;
            // The answer so far starts over from nothing.
            if (onPartial) onPartial(std::string());
            return generateValue(colder, schema, onPartial, token);
        }
        if (!AnswerText::hasContent(clean)) throw emptyAnswer();
        // The format is named for developers only; the presenter hears what happened and what to do.
        if (usage.wasCut())
            throw NotJSONError(cutAnswer().message, title() + "의 답이 토큰 한도에서 잘려 JSON이 아니다");
        throw NotJSONError(title() + "의 답이 양식과 달라요 — 다시 해 보세요",
                           title() + "의 답이 JSON이 아니다");
    }
    return {std::move(*value), usage};
}

} // namespace quarn
