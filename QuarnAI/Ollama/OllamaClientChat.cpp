// The chat request of OllamaClient: body, encoding and the streamed reply.
#include "QuarnAI/Ollama/OllamaClient.h"

#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/MemoryGuard.h"
#include "QuarnAI/Ollama/OllamaReply.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "QuarnSupport/TaskContext.h"

namespace quarn {

namespace {

using nlohmann::json;
using ChunkSender = Channel<OllamaChatChunk>::Sender;

// The reply body of a failed chat is collected for its "error" text; more than this is never needed.
constexpr size_t maxFailedBodyBytes = 1024 * 1024;

// Standard Base64 (RFC 4648, section 4) with padding and without line breaks.
std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Each started group of three bytes takes four characters, so the reservation is the exact
    // final length: 4 bytes give (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t index = 0;
    // The bound is a sum because `size() - 2` would wrap around for inputs shorter than two bytes.
    for (; index + 2 < bytes.size(); index += 3) {
        // The casts keep a byte of 0x80 or above from spreading its sign bits over the group where
        // char is signed. "Man" gives 0x4D616E, written as "TWFu".
        uint32_t group = static_cast<uint8_t>(bytes[index]) << 16 |
                         static_cast<uint8_t>(bytes[index + 1]) << 8 | static_cast<uint8_t>(bytes[index + 2]);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += alphabet[group >> 6 & 63];
        text += alphabet[group & 63];
    }
    size_t rest = bytes.size() - index;
    if (rest == 0) return text;
    // One or two bytes remain; the missing ones count as zero bits and their characters become
    // padding. "M" ends as "TQ==", "Ma" as "TWE=".
    uint32_t group = static_cast<uint8_t>(bytes[index]) << 16;
    if (rest == 2) group |= static_cast<uint8_t>(bytes[index + 1]) << 8;
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    text += rest == 2 ? alphabet[group >> 6 & 63] : '=';
    text += '=';
    return text;
}

// Images, tool calls and the tool name are left out when absent rather than sent empty. Texts
// enter unchecked; invalid UTF-8 shows only when the body is written.
json messageObject(const ChatMessage& message) {
    json object{{"role", std::string(ChatMessage::roleName(message.role))}, {"content", message.content}};
    if (!message.images.empty()) {
        json images = json::array();
        for (const auto& image : message.images)
            images.push_back(base64(image));
        object["images"] = std::move(images);
    }
    if (!message.toolCalls.empty()) {
        json calls = json::array();
        for (const auto& call : message.toolCalls)
            calls.push_back({{"function", {{"name", call.name}, {"arguments", call.arguments.toJSON()}}}});
        object["tool_calls"] = std::move(calls);
    }
    if (message.toolName) object["tool_name"] = *message.toolName;
    return object;
}

// An indent of -1 keeps everything on one line, and the strict handler throws on invalid UTF-8
// instead of altering the text.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::strict);
}

// One tool object with the parameters' schema text written in place.
std::string toolText(const ToolSpec& tool) {
    // Name and description pass through the serializer for quoting and escaping; the schema text
    // is JSON already and must not be quoted again.
    return R"({"type":"function","function":{"name":)" + compact(tool.name) + R"(,"description":)" +
           compact(tool.description) + R"(,"parameters":)" + tool.parameters.jsonSchemaText() + "}}";
}

// An entry that is no object voids the whole list, while an object without a usable function or
// name is skipped alone: [1, valid] yields no calls, [{}, valid] yields one.
std::vector<ToolCall> toolCalls(const json& message) {
    auto list = message.find("tool_calls");
    if (list == message.end() || !list->is_array()) return {};
    for (const auto& entry : *list) {
        if (!entry.is_object()) return {};
    }
    std::vector<ToolCall> calls;
    for (const auto& entry : *list) {
        auto function = entry.find("function");
        if (function == entry.end() || !function->is_object()) continue;
        auto name = OllamaReply::stringMember(*function, "name");
        if (!name) continue;
        JSONValue arguments;
        if (auto found = function->find("arguments"); found != function->end())
            arguments = JSONValue::fromJSON(*found);
        // Some models send the arguments as JSON text.
        if (const auto* text = arguments.stringPtr()) {
            // Text that does not parse stays a string argument, so the call itself is kept.
            if (auto parsed = JSONValue::parse(*text)) arguments = std::move(*parsed);
        }
        calls.push_back(ToolCall{std::move(*name), std::move(arguments)});
    }
    return calls;
}

// A line of another shape would otherwise pass for an empty piece of the answer.
void requireChatShape(const json& line) {
    auto message = line.find("message");
    // A line may lack a message, as one that only reports an error does; readChat looks at "error"
    // after this check.
    if (message == line.end()) return;
    constexpr const char* unreadable = "로컬 모델 서버의 답을 읽지 못했어요 — 다시 해 보세요";
    if (!message->is_object())
        throw QuarnError::withDetail(unreadable, "Ollama 답의 message가 객체가 아니다");
    // Absent content is accepted, but a null one is not text and throws.
    auto content = message->find("content");
    if (content != message->end() && !content->is_string())
        throw QuarnError::withDetail(unreadable, "Ollama 답의 message.content가 문자열이 아니다");
}

// Shared by the stream and parseChatLine. The result here holds a value in every case; it is
// parseChatLine that returns nothing, for a line that is no object.
std::optional<OllamaChatChunk> chunkOf(const json& object) {
    // Stays an empty object when the message is missing or of another kind, so the reads below
    // need no case of their own.
    json message = json::object();
    if (auto found = object.find("message"); found != object.end() && found->is_object()) message = *found;

    OllamaChatChunk chunk;
    if (!message.empty()) chunk.toolCalls = toolCalls(message);
    chunk.content = OllamaReply::stringMember(message, "content").value_or("");
    if (auto done = object.find("done"); done != object.end() && done->is_boolean())
        chunk.done = done->get<bool>();
    chunk.doneReason = OllamaReply::stringMember(object, "done_reason");
    chunk.error = OllamaReply::stringMember(object, "error");
    chunk.evalCount = OllamaReply::integerMember(object, "eval_count");
    chunk.evalNanos = OllamaReply::integerMember(object, "eval_duration");
    chunk.promptCount = OllamaReply::integerMember(object, "prompt_eval_count");
    chunk.promptNanos = OllamaReply::integerMember(object, "prompt_eval_duration");
    chunk.loadNanos = OllamaReply::integerMember(object, "load_duration");
    return chunk;
}

// Runs as the producer behind the channel that chat returns. The head handler stores the status
// before lines arrive, and the line handler chooses by it between collecting a failure body and
// sending chunks. Only after the transfer is it decided whether the reply failed or was cut short.
void readChat(const OllamaClient& client, const HttpRequest& request, const ChunkSender& out) {
    MemoryGuard::check();
    long status = 0;
    std::string failedBody;
    bool ended = false;
    auto onHead = [&](const HttpResponse& head) {
        status = head.status;
        return true;
    };
    auto onLine = [&](std::string_view line) {
        if (status != 200) {
            // The size is tested before appending, so the body may pass the limit by one line.
            // Joining lines without their breaks does no harm to JSON spread over several lines.
            if (failedBody.size() < maxFailedBodyBytes) failedBody += line;
            return true;
        }
        // Repeated for each line because the guard may trip while the answer is under way.
        MemoryGuard::check();
        auto object = OllamaReply::parseObject(line);
        // An unreadable line, such as one cut at `maxLineBytes`, is skipped. If it was the done
        // line, `ended` stays false and the check at the end reports it.
        if (!object) return true;
        // Must come before chunkOf, which turns a misshapen message into empty content.
        requireChatShape(*object);
        auto chunk = chunkOf(*object);
        chunk->received = std::chrono::steady_clock::now();
        // The status is 200 here, which serverError takes as an error in the middle of an answer.
        if (chunk->error) throw OllamaClient::serverError(status, *chunk->error);
        // Read before the chunk is moved into the channel.
        bool done = chunk->done;
        // A refused send stops reading and leaves `ended` false; the last check then relies on the
        // token to tell this from a broken reply.
        if (!out.send(std::move(*chunk))) return false;
        ended = done;
        return !done;
    };
    // Uses the sender's token rather than the caller's, so that dropping the channel also stops
    // the transfer.
    client.streamLinesRetryingStart(request, onHead, onLine, out.token());

    // The server's own error text is preferred; without a readable one the detail is the status,
    // such as "HTTP 404".
    if (status != 200) {
        std::string detail = "HTTP " + std::to_string(status);
        if (auto object = OllamaReply::parseObject(failedBody)) {
            if (auto error = OllamaReply::stringMember(*object, "error")) detail = *error;
        }
        throw OllamaClient::serverError(status, detail);
    }
    // A reply cut short would otherwise pass for a whole answer.
    if (!ended && !out.token().isCancelled()) throw QuarnError("Ollama 답이 끝나기 전에 연결이 끊겼다");
}

} // namespace

// The system text goes first, ahead of the conversation. encode builds on this body, so a member
// added here is also sent by chat requests encoded there.
json OllamaClient::chatBody(const std::string& model, const TextRequest& request,
                            const std::optional<JSONValue>& format, bool stream, int64_t context) {
    json messages = json::array();
    if (request.system) messages.push_back({{"role", "system"}, {"content", *request.system}});
    for (const auto& message : request.messages)
        messages.push_back(messageObject(message));

    json body{{"model", model},
              {"messages", std::move(messages)},
              {"stream", stream},
              {"think", false},
              {"options",
               {{"temperature", request.temperature},
                {"num_ctx", context},
                {"num_predict", request.maxTokens.value_or(defaultMaxTokens)},
                {"repeat_penalty", 1.05}}},
              {"keep_alive", "30m"}};
    // "format" and "tools" exist only when asked for; a request without them carries no empty
    // members.
    if (format) body["format"] = format->toJSON();
    if (!request.tools.empty()) {
        json tools = json::array();
        for (const auto& tool : request.tools) {
            tools.push_back({{"type", "function"},
                             {"function",
                              {{"name", tool.name},
                               {"description", tool.description},
                               {"parameters", tool.parameters.jsonObject().toJSON()}}}});
        }
        body["tools"] = std::move(tools);
    }
    return body;
}

std::string OllamaClient::encode(const std::string& model, const TextRequest& request,
                                 const std::optional<OutputSchema>& schema, bool stream, int64_t context) {
    // No format is passed and the tools are erased because both are appended below as text;
    // leaving them in would send the members twice. As JSON values their keys would also be
    // sorted, losing the schema's own order.
    json body = chatBody(model, request, std::nullopt, stream, context);
    body.erase("tools");
    // The serializer writes every member but the schemas; those follow as members written here, so that
    // the schema texts reach the server verbatim and no message text can be mistaken for one.
    std::string text = compact(body);
    // Removes the closing brace so members can follow. The body is never empty, so each may start
    // with a comma: {"a":1} becomes {"a":1,"tools":[...]}.
    text.pop_back();
    if (schema) text += R"(,"format":)" + schema->jsonSchemaText();
    if (!request.tools.empty()) {
        text += R"(,"tools":[)";
        for (size_t index = 0; index < request.tools.size(); ++index) {
            if (index > 0) text += ',';
            text += toolText(request.tools[index]);
        }
        text += ']';
    }
    text += '}';
    return text;
}

Channel<OllamaChatChunk> OllamaClient::chat(std::string body, const CancelToken& token) const {
    // prepare gets no body because the text is already encoded and must go out unchanged; the
    // content type is therefore added by hand. The head has its own, longer time-out to cover
    // model loading.
    auto request = prepare("POST", "api/chat", timeouts.chatChunk);
    request.headTimeout = timeouts.chatHead;
    request.body = std::move(body);
    request.headers.emplace_back("Content-Type", "application/json");

    // The producer owns copies of the client and the request, so the channel may outlive this
    // object.
    return Channel<OllamaChatChunk>::produce(
        token.child(), [client = *this, request = std::move(request)](const ChunkSender& out) {
            readChat(client, request, out);
        });
}

// Unlike the stream, this neither rejects a misshapen message nor throws for an "error" member;
// the error comes back in the chunk.
std::optional<OllamaChatChunk> OllamaClient::parseChatLine(std::string_view line) {
    auto object = OllamaReply::parseObject(line);
    if (!object) return std::nullopt;
    return chunkOf(*object);
}

} // namespace quarn
