/*
 * Sends requests to an Ollama server and turns its replies into models, vectors, pull progress or
 * errors. Each call builds its request with prepare, which attaches the server ownership check,
 * and hands it to one of two sending paths. Both may run a process-wide starter after a connection
 * failure and then send once more. Whole replies pass through checkResponse, which throws for a
 * status outside 200 to 299, whereas a pull judges its status and lines itself. The starter is
 * shared by all clients and guarded by its own lock.
 */
#include "QuarnAI/Ollama/OllamaClient.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "QuarnAI/Ollama/OllamaReply.h"
#include "QuarnAI/Ollama/OllamaServerOwner.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace {

struct StarterSlot {
    std::mutex lock;
    OllamaClient::ServerStarter starter;
};

// Built on first use, so a starter can be set even while other static objects are still being
// constructed.
StarterSlot& starterSlot() {
    static StarterSlot slot;
    return slot;
}

// Nothing accepted the connection, or an open connection broke: the server may simply not be running.
bool mayBeServerDown(const NetworkError& error) {
    return error.code == NetworkError::Code::cannotConnectToHost ||
           error.code == NetworkError::Code::networkConnectionLost;
}

// The version probe is how the starter waits for the server; it must never start it again.
bool isVersionProbe(std::string_view url) {
    // Query and fragment go first, then scheme and host, then trailing slashes:
    // "/api/version/?x=1" becomes "/api/version", whose last segment matches.
    url = url.substr(0, url.find_first_of("?#"));
    auto schemeEnd = url.find("://");
    if (schemeEnd != std::string_view::npos) {
        auto pathStart = url.find('/', schemeEnd + 3);
        // A URL without a path leaves nothing to compare, so a host that happens to be called
        // "version" is not taken for the probe.
        url = pathStart == std::string_view::npos ? std::string_view() : url.substr(pathStart);
    }
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    auto slash = url.rfind('/');
    return slash != std::string_view::npos && url.substr(slash + 1) == "version";
}

// Runs the starter when the failure calls for it; true when the request should be sent once more.
bool serverStartedAfter(const NetworkError& error, const HttpRequest& request) {
    if (!mayBeServerDown(error) || isVersionProbe(request.url)) return false;
    OllamaClient::ServerStarter starter;
    {
        // The starter is copied under the lock and run after its release. Were the lock held,
        // setServerStarter would wait for the whole start, and a request made by the starter that
        // failed to connect would lock the same mutex again on this thread.
        std::lock_guard guard(starterSlot().lock);
        starter = starterSlot().starter;
    }
    if (!starter) return false;
    try {
        return starter(request.url);
    } catch (const QuarnError&) {
        // Said in place of the request's error: why no server can answer at all (none is installed, or its
        // record cannot be kept).
        throw;
    } catch (...) {
        // The starter's own failure is dropped; the request's first error stands.
        return false;
    }
}

// Splits the transport's lines further at lone carriage returns, repairs bad UTF-8 and drops empty lines.
bool deliverLine(std::string_view raw, const OllamaClient::LineHandler& onLine) {
    // "a\r\rb" delivers "a" and then "b"; the empty piece between them is skipped. When the
    // handler returns false, the remaining pieces are dropped and the caller is told to stop.
    while (true) {
        auto cr = raw.find('\r');
        std::string_view piece = raw.substr(0, cr);
        if (!piece.empty()) {
            std::string line = Unicode::isValidUTF8(piece) ? std::string(piece) : Unicode::repairUTF8(piece);
            if (!onLine(line)) return false;
        }
        if (cr == std::string_view::npos) return true;
        raw.remove_prefix(cr + 1);
    }
}

// The pointer leads into the given object, which has to outlive it. Null stands for both a missing
// member and one that is not an array.
const nlohmann::json* arrayMember(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return nullptr;
    return &*found;
}

// The "models" list of an "api/tags" or "api/ps" reply: an object with at least one member whose
// "models" is a list of objects.
std::optional<std::vector<nlohmann::json>> modelEntries(const std::string& body) {
    auto object = OllamaReply::parseObject(body);
    if (!object || object->empty()) return std::nullopt;
    const auto* models = arrayMember(*object, "models");
    if (!models) return std::nullopt;
    std::vector<nlohmann::json> entries;
    for (const auto& entry : *models) {
        // One entry of the wrong type rejects the whole reply, while an empty list is a valid
        // answer with no entries.
        if (!entry.is_object()) return std::nullopt;
        entries.push_back(entry);
    }
    return entries;
}

// Entries that fromPsEntry cannot read are left out, so the result may be shorter than the
// server's list.
std::vector<OllamaLoaded> loadedModels(const std::vector<nlohmann::json>& entries) {
    std::vector<OllamaLoaded> loaded;
    for (const auto& entry : entries) {
        if (auto model = OllamaLoaded::fromPsEntry(entry)) loaded.push_back(std::move(*model));
    }
    return loaded;
}

// Vectors keep the reply's order, which is what ties them to the inputs. A single element that is
// not a number rejects the whole reply, so no vector comes back with a gap.
std::optional<std::vector<std::vector<float>>> embeddings(const std::string& body) {
    auto object = OllamaReply::parseObject(body);
    if (!object || object->empty()) return std::nullopt;
    const auto* lists = arrayMember(*object, "embeddings");
    if (!lists) return std::nullopt;
    std::vector<std::vector<float>> vectors;
    for (const auto& list : *lists) {
        if (!list.is_array()) return std::nullopt;
        std::vector<float> vector;
        vector.reserve(list.size());
        for (const auto& number : list) {
            if (!number.is_number()) return std::nullopt;
            vector.push_back(static_cast<float>(number.get<double>()));
        }
        vectors.push_back(std::move(vector));
    }
    return vectors;
}

} // namespace

// Takes effect for every client in the process, and an empty starter turns starting off. A request
// that has already copied the previous starter still runs that one.
void OllamaClient::setServerStarter(ServerStarter starter) {
    std::lock_guard guard(starterSlot().lock);
    starterSlot().starter = std::move(starter);
}

HttpRequest OllamaClient::prepare(std::string method, std::string_view path, double timeout,
                                  const nlohmann::json* body) const {
    HttpRequest request;
    request.method = std::move(method);
    // Trailing slashes of the base are dropped so that joining the path gives exactly one slash
    // between them.
    std::string root = base;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    request.url = root + "/" + std::string(path);
    request.idleTimeout = timeout;
    // Connecting gets at most the default request timeout, so the longer wait a slow operation may
    // be given between bytes does not also delay noticing that no server answers.
    request.connectTimeout = std::min(timeout, Timeouts{}.request);
    if (body) {
        request.body = body->dump();
        request.headers.emplace_back("Content-Type", "application/json");
    }
    // Prompts, documents and figures go out only to the core folder's own server.
    request.beforeSending = [folder = coreFolder](const std::string& address, int port) {
        // The check holds its own copy of the folder and does not refer to this client.
        OllamaServerOwner::check(folder, address, port, true);
    };
    return request;
}

// The second send stands outside the try block, so the starter runs at most once per request and a
// repeated failure goes straight to the caller. When no start took place, the first error is
// rethrown.
HttpResponse OllamaClient::sendRetryingStart(const HttpRequest& request, const CancelToken& token) const {
    try {
        return HttpClient::shared().send(request, token);
    } catch (const NetworkError& error) {
        if (!serverStartedAfter(error, request)) throw;
    }
    return HttpClient::shared().send(request, token);
}

HttpResponse OllamaClient::streamLinesRetryingStart(const HttpRequest& request,
                                                    const HttpClient::HeadHandler& onHead,
                                                    const LineHandler& onLine,
                                                    const CancelToken& token) const {
    // Handlers may throw; the exception must not cross the transport, so it is held and rethrown here.
    std::exception_ptr handlerError;
    // Once a reply has begun, lines may already have reached the handler; sending again would
    // deliver them twice.
    bool headSeen = false;
    auto head = [&](const HttpResponse& response) {
        headSeen = true;
        try {
            // Without a head handler, any status lets the lines through.
            return !onHead || onHead(response);
        } catch (...) {
            // Returning false ends the transfer, and attempt rethrows the held exception once the
            // transport has returned.
            handlerError = std::current_exception();
            return false;
        }
    };
    auto line = [&](std::string_view raw) {
        try {
            return deliverLine(raw, onLine);
        } catch (...) {
            handlerError = std::current_exception();
            return false;
        }
    };
    auto attempt = [&] {
        auto response = HttpClient::shared().streamLines(request, head, line, token, maxLineBytes);
        if (handlerError) std::rethrow_exception(handlerError);
        return response;
    };
    try {
        return attempt();
    } catch (const NetworkError& error) {
        // A NetworkError thrown by a handler arrives here as well; headSeen keeps it from being
        // mistaken for a server that is down.
        if (headSeen || !serverStartedAfter(error, request)) throw;
    }
    return attempt();
}

std::string OllamaClient::send(const HttpRequest& request, const CancelToken& token) const {
    return checkResponse(sendRetryingStart(request, token));
}

// The server's own "error" text is preferred as the detail: a 500 with {"error":"x"} reports "x",
// and one with an unreadable body reports "HTTP 500".
std::string OllamaClient::checkResponse(const HttpResponse& response) {
    if (response.status >= 200 && response.status <= 299) return response.body;
    std::string detail = "HTTP " + std::to_string(response.status);
    if (auto object = OllamaReply::parseObject(response.body)) {
        if (auto error = OllamaReply::stringMember(*object, "error")) detail = *error;
    }
    throw serverError(response.status, detail);
}

// Status 200 means that the failure was reported inside a reply that had already begun;
// checkResponse never passes it. The server's words go into the detail, apart from the message.
QuarnError OllamaClient::serverError(long status, const std::string& said) {
    std::string message;
    if (status == 200)
        message = "로컬 모델이 답하던 중에 멈췄어요 — 다시 해 보세요";
    else if (status == 404)
        message = "로컬 모델 서버에 이 모델이 없어요 — 먼저 준비하세요";
    else
        message = "로컬 모델 서버가 요청을 처리하지 못했어요 — 다시 해 보세요";
    return QuarnError::withDetail(std::move(message), "Ollama: " + said);
}

// Every failure gives nullopt, including a cancelled request and a reply of another shape, so the
// caller cannot tell them apart. The probe's URL also keeps this call from running the starter.
std::optional<std::string> OllamaClient::version(const CancelToken& token) const {
    try {
        auto body = send(prepare("GET", "api/version", timeouts.version), token);
        auto object = OllamaReply::parseObject(body);
        if (!object) return std::nullopt;
        return OllamaReply::stringMember(*object, "version");
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<OllamaModel> OllamaClient::models(const CancelToken& token) const {
    auto entries = modelEntries(send(prepare("GET", "api/tags", timeouts.request), token));
    // An unreadable list throws, so that it is not mistaken for a server without models.
    if (!entries) throw QuarnError("Ollama 모델 목록을 읽지 못했다");
    std::vector<OllamaModel> models;
    for (const auto& entry : *entries) {
        if (auto model = OllamaModel::fromTagsEntry(entry)) models.push_back(std::move(*model));
    }
    return models;
}

// An unreadable reply looks the same as no loaded model; connection failures and error statuses
// still throw. Callers that must tell the two apart use listLoaded.
std::vector<OllamaLoaded> OllamaClient::loaded(const CancelToken& token) const {
    auto entries = modelEntries(send(prepare("GET", "api/ps", timeouts.request), token));
    return entries ? loadedModels(*entries) : std::vector<OllamaLoaded>();
}

std::vector<OllamaLoaded> OllamaClient::listLoaded(const CancelToken& token) const {
    auto entries = modelEntries(send(prepare("GET", "api/ps", timeouts.request), token));
    if (!entries) throw QuarnError("Ollama 불러온 모델 목록을 읽지 못했다");
    return loadedModels(*entries);
}

// An empty result means either no capabilities or a reply that is not a JSON object.
std::vector<std::string> OllamaClient::show(const std::string& model, const CancelToken& token) const {
    nlohmann::json body{{"model", model}};
    auto reply = OllamaReply::parseObject(send(prepare("POST", "api/show", timeouts.request, &body), token));
    if (!reply) return {};
    return OllamaReply::stringList(*reply, "capabilities");
}

std::optional<std::string> OllamaClient::chatTemplate(const std::string& model,
                                                      const CancelToken& token) const {
    nlohmann::json body{{"model", model}};
    auto reply = OllamaReply::parseObject(send(prepare("POST", "api/show", timeouts.request, &body), token));
    if (!reply) return std::nullopt;
    return OllamaReply::stringMember(*reply, "template");
}

void OllamaClient::deleteModel(const std::string& model, const CancelToken& token) const {
    nlohmann::json body{{"model", model}};
    // The status alone decides success; the reply's text is ignored.
    send(prepare("DELETE", "api/delete", timeouts.request, &body), token);
}

// A generate request with no prompt and a keep_alive of 0 makes Ollama drop the model from memory
// without producing an answer.
void OllamaClient::unload(const std::string& model, const CancelToken& token) const {
    nlohmann::json body{{"model", model}, {"keep_alive", 0}};
    auto reply = send(prepare("POST", "api/generate", timeouts.request, &body), token);
    // Another program on the port (a web page, another API) would otherwise pass for a done unload.
    if (reply.empty()) return;
    auto object = OllamaReply::parseObject(reply);
    // A missing "done" reads as null, which differs from true, so it throws just as false does.
    if (!object || object->value("done", nlohmann::json()) != true)
        throw QuarnError("모델 내리기 응답을 읽지 못했다 (" + model + ")");
}

// Returns only after the server has reported success. The handlers just record what happened and
// stop the stream; the checks after it turn that record into an error.
void OllamaClient::pull(const std::string& model, const PullProgress& progress,
                        const CancelToken& token) const {
    nlohmann::json body{{"model", model}, {"stream", true}};
    auto request = prepare("POST", "api/pull", timeouts.pull, &body);

    long status = 0;
    std::map<std::string, std::pair<int64_t, int64_t>> layers;
    std::optional<std::string> serverError;
    bool finished = false;
    auto onHead = [&](const HttpResponse& head) {
        status = head.status;
        // Any other status stops the stream before its lines are read, so an error page is not
        // parsed as progress.
        return status == 200;
    };
    auto onLine = [&](std::string_view line) {
        auto event = parsePullLine(line);
        // A line that is not a JSON object is skipped and does not end the pull.
        if (!event) return true;
        if (event->error) {
            serverError = *event->error;
            return false;
        }
        // Keyed by digest, so a newer line for a layer replaces its older counts. With A at 50 of
        // 100 and B at 10 of 200 the sums are 60 of 300; A at 100 then makes 110 of 300. The total
        // grows as layers appear, so the finished share can drop.
        if (event->digest && event->total)
            layers[*event->digest] = {event->completed.value_or(0), *event->total};
        int64_t completed = 0;
        int64_t total = 0;
        for (const auto& [digest, layer] : layers) {
            completed += layer.first;
            total += layer.second;
        }
        if (progress) progress(completed, total, event->status);
        finished = event->isSuccess();
        return !finished;
    };
    streamLinesRetryingStart(request, onHead, onLine, token);

    // The status is tested first because a refused request leaves the other two records untouched
    // and would otherwise be reported as an interrupted pull.
    if (status != 200) throw QuarnError("모델 받기를 시작하지 못했다 (" + model + ")");
    if (serverError)
        throw QuarnError::withDetail("모델 받기가 서버 오류로 멈췄어요 — 다시 누르면 이어서 받습니다",
                                     "Ollama: " + *serverError);
    if (!finished) throw QuarnError("모델 받기가 끝나기 전에 끊겼다 — 다시 누르면 이어서 받는다");
}

std::vector<std::vector<float>> OllamaClient::embed(const std::string& model,
                                                    const std::vector<std::string>& input,
                                                    const CancelToken& token) const {
    nlohmann::json body{
        {"model", model}, {"input", input}, {"keep_alive", "30m"}, {"options", {{"num_ctx", embedContext}}}};
    auto vectors = embeddings(send(prepare("POST", "api/embed", timeouts.embed, &body), token));
    // Callers match vectors to inputs by position, so a reply with too few or too many is refused:
    // three texts need exactly three vectors.
    if (!vectors || vectors->size() != input.size()) throw QuarnError("임베딩 응답을 읽지 못했다");
    return std::move(*vectors);
}

// A missing status becomes empty text, while the other fields stay unset, which lets pull tell an
// absent total from a total of 0.
std::optional<OllamaPullEvent> OllamaClient::parsePullLine(std::string_view line) {
    auto object = OllamaReply::parseObject(line);
    if (!object) return std::nullopt;
    OllamaPullEvent event;
    event.status = OllamaReply::stringMember(*object, "status").value_or("");
    event.digest = OllamaReply::stringMember(*object, "digest");
    event.total = OllamaReply::integerMember(*object, "total");
    event.completed = OllamaReply::integerMember(*object, "completed");
    event.error = OllamaReply::stringMember(*object, "error");
    return event;
}

} // namespace quarn
