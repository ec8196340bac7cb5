#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Ollama/OllamaChatChunk.h"
#include "QuarnAI/Ollama/OllamaLoaded.h"
#include "QuarnAI/Ollama/OllamaModel.h"
#include "QuarnAI/Ollama/OllamaPullEvent.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Channel.h"
#include "QuarnSupport/HttpClient.h"
#include "QuarnSupport/JSONValue.h"

namespace quarn {

// The one client of the local model server. A cheap value without connection state; copies may be used
// on any thread at once. Every request blocks its thread and can be cancelled through its token.
//
// Requests that find nothing listening, or whose connection breaks before the reply begins, call the
// process-wide server starter once and are sent once more when it reports the server up; the version
// probe never does (the starter itself waits on it).
//
// Every request goes out only to the core folder's own server: once connected, and before a byte is sent,
// the program listening there is checked (OllamaServerOwner), and a request to any other fails with
// PortTakenError.
class OllamaClient {
  public:
    static constexpr int port = 11534;
    static constexpr std::string_view hostPort = "127.0.0.1:11534";
    static constexpr std::string_view defaultBase = "http://127.0.0.1:11534";
    // Root of the server's OpenAI-style endpoints.
    static constexpr std::string_view openAIBase = "http://127.0.0.1:11534/v1";
    // Context length sent with every embedding request.
    static constexpr int embedContext = 8192;

    // Idle time-outs in seconds: the longest wait for further reply data, never a bound on the whole.
    struct Timeouts {
        double version = 2;
        double request = 15;
        double pull = 3600;
        double embed = 600;
        // A chat waits this long for the reply's head, which comes only once the server has loaded the
        // model, then `chatChunk` for each next piece of the answer.
        double chatHead = 300;
        double chatChunk = 120;
    };

    // Given the address a request could not reach, blocks until the server there is up (true) or could not
    // be brought up or is none it starts (false); throws a QuarnError when no start can help (no server is
    // installed, or its record cannot be kept), whose sentence the request says in place of its own.
    using ServerStarter = std::function<bool(const std::string& url)>;
    // A line of a streamed reply; returning false stops reading without error.
    using LineHandler = std::function<bool(std::string_view line)>;
    // Completed bytes, total bytes and status text of a pull, summed over its layers.
    using PullProgress = std::function<void(int64_t completed, int64_t total, const std::string& status)>;

    OllamaClient() = default;
    explicit OllamaClient(std::string base) : base(std::move(base)) {}

    std::string base{defaultBase};
    // Whose recorded servers alone are spoken to: the core folder in force where the client was made.
    std::filesystem::path coreFolder = CoreStore::root();
    Timeouts timeouts;
    // Longest line of a streamed reply; a longer one is cut and then fails to parse.
    size_t maxLineBytes = 16 * 1024 * 1024;

    // Replaces the process-wide starter; an empty function clears it.
    static void setServerStarter(ServerStarter starter);

    // A request for `path` ("api/tags") on `base`, checked for the listener's owner before it is sent; a
    // body is sent as compact JSON with its content type. Throws the serializer's error for a body that
    // cannot be written (invalid UTF-8).
    HttpRequest prepare(std::string method, std::string_view path, double timeout,
                        const nlohmann::json* body = nullptr) const;

    // Performs the request by the starter rule and returns the reply, whatever its status.
    HttpResponse sendRetryingStart(const HttpRequest& request,
                                   const CancelToken& token = CancelToken::current()) const;
    // The same for a streamed reply: hands each line to `onLine` as it arrives (decoded as UTF-8 with bad
    // bytes replaced, split at LF, CR or CRLF, empty lines skipped). Only a failure before the reply head
    // is retried; lines already handed out are never repeated.
    HttpResponse streamLinesRetryingStart(const HttpRequest& request, const HttpClient::HeadHandler& onHead,
                                          const LineHandler& onLine,
                                          const CancelToken& token = CancelToken::current()) const;
    // sendRetryingStart followed by checkResponse; returns the body.
    std::string send(const HttpRequest& request, const CancelToken& token = CancelToken::current()) const;
    // The body of a 2xx reply; otherwise throws serverError with the reply's "error" text or "HTTP
    // <status>".
    static std::string checkResponse(const HttpResponse& response);
    // What the user reads of the server's refusal: what happened and what to do, in Korean; `said` (the
    // server's own words, or "HTTP <status>") goes to the error's detail, for the log and the tools. A
    // `status` of 200 is an error the server sent in the middle of its answer.
    static QuarnError serverError(long status, const std::string& said);

    // The server's version text; absent on any failure.
    std::optional<std::string> version(const CancelToken& token = CancelToken::current()) const;
    std::vector<OllamaModel> models(const CancelToken& token = CancelToken::current()) const;
    // Empty when the reply cannot be read (a monitor asks often and shows nothing then).
    std::vector<OllamaLoaded> loaded(const CancelToken& token = CancelToken::current()) const;
    // The same, but a reply that is not a model list is an error ("Ollama 불러온 모델 목록을 읽지 못했다").
    std::vector<OllamaLoaded> listLoaded(const CancelToken& token = CancelToken::current()) const;
    // The model's capabilities ("completion", "tools", "vision"...).
    std::vector<std::string> show(const std::string& model,
                                  const CancelToken& token = CancelToken::current()) const;
    // The model's chat template as "api/show" reports it ("template"); absent when the reply holds none.
    // Throws what `send` throws.
    std::optional<std::string> chatTemplate(const std::string& model,
                                            const CancelToken& token = CancelToken::current()) const;
    void deleteModel(const std::string& model, const CancelToken& token = CancelToken::current()) const;
    // Drops the model from the server's memory at once; it stays installed. A reply with a body must be the
    // server's answer to it (an object with "done" true); anything else is an error.
    void unload(const std::string& model, const CancelToken& token = CancelToken::current()) const;
    // Downloads the model, reporting progress on this thread after every line.
    void pull(const std::string& model, const PullProgress& progress,
              const CancelToken& token = CancelToken::current()) const;
    // One vector per input text, in input order, as the server sent it.
    std::vector<std::vector<float>> embed(const std::string& model, const std::vector<std::string>& input,
                                          const CancelToken& token = CancelToken::current()) const;

    static std::optional<OllamaPullEvent> parsePullLine(std::string_view line);

    // Tokens a chat answer may have when the request sets no limit.
    static constexpr int defaultMaxTokens = 2048;

    // The "api/chat" body of a request: the system text and messages (images in Base64), the tools with
    // their parameters as JSON values, the sampling options with `context` as the context length, and
    // `format` as the answer format when given.
    static nlohmann::json chatBody(const std::string& model, const TextRequest& request,
                                   const std::optional<JSONValue>& format, bool stream, int64_t context);
    // The body as sent: compact JSON in which the schema of a structured answer (after "format") and each
    // tool's parameters appear exactly as OutputSchema::jsonSchemaText writes them. Throws the serializer's
    // error for text that is not UTF-8.
    static std::string encode(const std::string& model, const TextRequest& request,
                              const std::optional<OutputSchema>& schema, bool stream, int64_t context);
    // Starts the chat in the background and returns its chunks as they arrive, ending after the done
    // line. The stream ends with an error for a tripped memory guard (then nothing is sent), a status
    // other than 200, an "error" line, a line whose "message" is not an object or whose content is not
    // text, a reply that ends without a done line, or a transfer failure.
    // Dropping or cancelling the channel, or cancelling `token`, cancels the transfer.
    Channel<OllamaChatChunk> chat(std::string body, const CancelToken& token = CancelToken::current()) const;
    // One line of a chat reply, read leniently (content of another kind counts as none); absent unless it
    // is a JSON object.
    static std::optional<OllamaChatChunk> parseChatLine(std::string_view line);
};

} // namespace quarn
