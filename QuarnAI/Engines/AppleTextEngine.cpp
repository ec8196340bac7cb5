/*
 * Runs text requests against the on-device language model and reports each answer as events or as
 * one parsed JSON value. Both entry points check the request, fold the messages into one
 * instruction text and one prompt, open a session and consume its cumulative snapshots. Streaming
 * passes every snapshot through a differ that remembers the text so far, while the JSON path keeps
 * just the newest snapshot and parses it once the stream has ended. Failures raised while
 * streaming go through one mapping that gives them Korean messages.
 */
#include "QuarnAI/Engines/AppleTextEngine.h"

#include <algorithm>
#include <chrono>

#include "QuarnAI/Core/Characters.h"
#include "QuarnAI/Engines/LanguageModelError.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `ends` holds the byte offset just past each character, so a character starts where the one
// before it ends. For "가나" in UTF-8 the ends are 3 and 6, and index 1 yields the three bytes from
// offset 3. `index` must be below `ends.size()`.
std::string_view character(std::string_view text, const std::vector<size_t>& ends, size_t index) {
    size_t start = index == 0 ? 0 : ends[index - 1];
    return text.substr(start, ends[index] - start);
}

// Characters compare as the platform compares them: by canonical equivalence.
size_t sharedCharacters(std::string_view a, const std::vector<size_t>& aEnds, std::string_view b,
                        const std::vector<size_t>& bEnds) {
    size_t count = std::min(aEnds.size(), bEnds.size());
    for (size_t index = 0; index < count; ++index) {
        auto x = character(a, aEnds, index);
        auto y = character(b, bEnds, index);
        // The byte comparison comes first, so the Unicode comparison runs only for differing
        // bytes. A precomposed "é" (2 bytes) and "e" plus a combining accent (3 bytes) count as
        // the same character, which is why byte offsets from one text can't be used in the other.
        if (x != y && !Unicode::canonicallyEqual(x, y)) return index;
    }
    return count;
}

// Turns cumulative snapshots into events.
class SnapshotDiff {
  public:
    explicit SnapshotDiff(Clock::time_point start) : start_(start) {}

    void take(const std::string& snapshot, const TextEngine::EventHandler& onEvent) {
        auto ends = Characters::ends(snapshot);
        size_t shared = sharedCharacters(text_, ends_, snapshot, ends);
        // An extension has more characters than before and keeps all the old ones. After "안녕", the
        // snapshot "안녕하세요" shares 2 of its 5 characters, so the delta starts at byte 6 and carries
        // "하세요". A combining mark added to the last character changes that character, so it takes
        // the replacement path.
        if (ends.size() > ends_.size() && shared == ends_.size()) {
            if (!firstToken_) firstToken_ = secondsSince(start_);
            // Must be read before `ends` is moved away on the next line; it indexes the new
            // snapshot, whose bytes may differ from the old text's.
            size_t from = shared == 0 ? 0 : ends[shared - 1];
            remember(snapshot, std::move(ends));
            onEvent(TextEvent::delta(text_.substr(from)));
            return;
        }
        // A repeat, or the same text in another normal form, gives no event and leaves the stored
        // bytes alone.
        if (snapshot == text_ || Unicode::canonicallyEqual(snapshot, text_)) return;
        // The model rewrote earlier text: a delta of the new tail would leave the old text in front of
        // it, so the whole text goes out instead.
        remember(snapshot, std::move(ends));
        onEvent(TextEvent::replace(text_));
    }

    Usage finish() const {
        Usage usage;
        usage.firstTokenSeconds = firstToken_;
        usage.totalSeconds = secondsSince(start_);
        // Without elapsed time the rate keeps its default instead of dividing by zero; 500
        // characters in 2 seconds give 250.
        if (usage.totalSeconds > 0)
            usage.charsPerSecond = static_cast<double>(ends_.size()) / usage.totalSeconds;
        return usage;
    }

  private:
    void remember(const std::string& snapshot, std::vector<size_t> ends) {
        text_ = snapshot;
        ends_ = std::move(ends);
    }

    Clock::time_point start_;
    std::string text_;
    std::vector<size_t> ends_;
    std::optional<double> firstToken_;
};

// Runs first in both entry points, so a refused request costs no session. An estimate of exactly
// 5600 tokens still passes; 5601 throws.
void checkGuards(const TextRequest& request) {
    if (request.hasImages()) throw QuarnError("Apple Intelligence는 이 앱에서 사진을 볼 수 없다");
    if (request.estimatedTokens() > AppleTextEngine::contextBudget)
        throw QuarnError("입력이 Apple Intelligence의 문맥(8천 토큰)보다 길다");
}

GenerationOptions optionsFor(const TextRequest& request) {
    return GenerationOptions{request.temperature, request.maxTokens};
}

std::string_view turnPrefix(ChatMessage::Role role) {
    switch (role) {
    case ChatMessage::Role::user:
        return "사용자: ";
    case ChatMessage::Role::assistant:
        return "도우미: ";
    case ChatMessage::Role::tool:
        return "도구 결과: ";
    case ChatMessage::Role::system:
        break;
    }
    return {};
}

// The second argument `true` marks answers withheld by the model itself, guardrail and refusal,
// apart from technical failures.
QuarnError mapped(const LanguageModelError& error) {
    using Case = LanguageModelError::Case;
    switch (error.errorCase) {
    case Case::contextSizeExceeded:
        return QuarnError("입력이 Apple Intelligence의 문맥보다 길다");
    case Case::rateLimited:
        return QuarnError("Apple Intelligence 요청이 너무 잦다 — 잠시 뒤 다시");
    case Case::guardrailViolation:
        return QuarnError("Apple Intelligence가 안전 기준 때문에 답하지 않았다", true);
    case Case::refusal:
        return QuarnError("Apple Intelligence가 답을 거절했다", true);
    case Case::unsupportedCapability:
    case Case::unsupportedTranscriptContent:
    case Case::unsupportedGenerationGuide:
        return QuarnError("Apple Intelligence가 이 요청 형식을 처리하지 못했다");
    case Case::unsupportedLanguageOrLocale:
        return QuarnError("Apple Intelligence가 이 언어를 지원하지 않는다");
    case Case::timeout:
        return QuarnError("Apple Intelligence가 제때 답하지 않았다");
    case Case::other:
        break;
    }
    return QuarnError("Apple Intelligence가 답하지 못했다");
}

QuarnError mapped(const LanguageModelSession::GenerationError& error) {
    using Case = LanguageModelSession::GenerationError::Case;
    switch (error.errorCase) {
    case Case::exceededContextWindowSize:
        return QuarnError("입력이 Apple Intelligence의 문맥보다 길다");
    case Case::assetsUnavailable:
        return QuarnError("Apple Intelligence 모델을 아직 쓸 수 없다");
    case Case::guardrailViolation:
        return QuarnError("Apple Intelligence가 안전 기준 때문에 답하지 않았다", true);
    case Case::unsupportedLanguageOrLocale:
        return QuarnError("Apple Intelligence가 이 언어를 지원하지 않는다");
    case Case::rateLimited:
        return QuarnError("Apple Intelligence 요청이 너무 잦다 — 잠시 뒤 다시");
    case Case::refusal:
        return QuarnError("Apple Intelligence가 답을 거절했다", true);
    case Case::unsupportedGuide:
    case Case::decodingFailure:
    case Case::concurrentRequests:
        break;
    }
    return QuarnError("Apple Intelligence가 답하지 못했다");
}

[[noreturn]] void rethrowMapped(std::exception_ptr error) {
    std::rethrow_exception(AppleTextEngine::mapError(std::move(error)));
}

} // namespace

AppleTextEngine::AppleTextEngine() : AppleTextEngine(LanguageModelBackend::system()) {}

// The pointer must not be null: calls dereference it without a check.
AppleTextEngine::AppleTextEngine(std::shared_ptr<const LanguageModelBackend> backend)
    : backend_(std::move(backend)) {}

EngineLabel AppleTextEngine::label() const {
    return EngineLabel::apple();
}

void AppleTextEngine::stream(const TextRequest& request, const EventHandler& onEvent,
                             const CancelToken& token) const {
    checkGuards(request);
    auto session = backend_->makeSession(instructions(request.system, request.messages));
    // The clock starts after the session exists, so the timings leave out opening it.
    SnapshotDiff diff(Clock::now());
    try {
        session->streamResponse(
            prompt(request.messages), optionsFor(request),
            [&](const std::string& snapshot) { diff.take(snapshot, onEvent); }, token);
    } catch (...) {
        rethrowMapped(std::current_exception());
    }
    // Reached only when the stream ended without an exception, since `rethrowMapped` never
    // returns; a failed call sends no done event.
    onEvent(TextEvent::done(diff.finish()));
}

std::pair<JSONValue, Usage> AppleTextEngine::generateValue(const TextRequest& request,
                                                           const OutputSchema& schema,
                                                           const PartialHandler& onPartial,
                                                           const CancelToken& token) const {
    checkGuards(request);
    // An unusable schema throws GenerationSchemaError here, before a session opens and outside the
    // error mapping.
    GenerationSchema generationSchema = GenerationSchema::make(schema.dynamicSchema("Result"), {});
    auto session = backend_->makeSession(instructions(request.system, request.messages));
    auto start = Clock::now();
    std::optional<double> firstToken;
    std::optional<std::string> latest;
    try {
        session->streamResponse(
            prompt(request.messages), generationSchema, true, optionsFor(request),
            [&](const std::string& json) {
                if (!firstToken) firstToken = secondsSince(start);
                latest = json;
                if (onPartial) onPartial(json);
            },
            token);
    } catch (...) {
        rethrowMapped(std::current_exception());
    }
    // Checked before parsing, so a cancelled call with half an answer reports the cancellation and
    // not an unreadable answer.
    token.throwIfCancelled();

    std::optional<JSONValue> value = latest ? JSONValue::parse(*latest) : std::nullopt;
    if (!value) throw QuarnError("Apple Intelligence의 답을 읽지 못했다");
    Usage usage;
    usage.firstTokenSeconds = firstToken;
    usage.totalSeconds = secondsSince(start);
    // The floor of 0.01 seconds bounds the rate: 20 characters in 0.001 seconds give 2000, not
    // 20000.
    usage.charsPerSecond =
        static_cast<double>(Characters::count(*latest)) / std::max(usage.totalSeconds, 0.01);
    return {std::move(*value), usage};
}

std::string AppleTextEngine::instructions(const std::optional<std::string>& system,
                                          const std::vector<ChatMessage>& messages) {
    std::vector<std::string_view> parts;
    if (system) parts.push_back(*system);
    for (const auto& message : messages) {
        if (message.role == ChatMessage::Role::system) parts.push_back(message.content);
    }
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += '\n';
        text += parts[index];
    }
    return text;
}

std::string AppleTextEngine::prompt(const std::vector<ChatMessage>& messages) {
    std::vector<const ChatMessage*> turns;
    for (const auto& message : messages) {
        if (message.role != ChatMessage::Role::system) turns.push_back(&message);
    }
    // A lone message needs no speaker label. With several, user "안녕" and assistant "네" become
    // "사용자: 안녕", a blank line, then "도우미: 네"; no turns at all give an empty prompt.
    if (turns.size() == 1) return turns[0]->content;
    std::string text;
    for (size_t index = 0; index < turns.size(); ++index) {
        if (index > 0) text += "\n\n";
        text += turnPrefix(turns[index]->role);
        text += turns[index]->content;
    }
    return text;
}

std::exception_ptr AppleTextEngine::mapError(std::exception_ptr error) {
    try {
        // Rethrowing is how the type behind an `exception_ptr` is found. An unmatched error, a
        // QuarnError for example, comes back as the same pointer.
        std::rethrow_exception(error);
    } catch (const LanguageModelError& failure) {
        return std::make_exception_ptr(mapped(failure));
    } catch (const LanguageModelSession::GenerationError& failure) {
        return std::make_exception_ptr(mapped(failure));
    } catch (...) {
        return error;
    }
}

size_t AppleTextEngine::commonPrefixLength(std::string_view a, std::string_view b) {
    return sharedCharacters(a, Characters::ends(a), b, Characters::ends(b));
}

bool AppleTextEngine::isKoreanSupported() const {
    return MacProfile::AppleIntelligence::current("ko_KR", *backend_).isAvailable();
}

} // namespace quarn
