// Model operations on the managed server.
#include <exception>

#include <nlohmann/json.hpp>

#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Ollama/OllamaRuntimeCore.h"
#include "QuarnSupport/HttpClient.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

constexpr double kPostTimeout = 60;
constexpr double kPullTimeout = 300;
constexpr double kDeleteTimeout = 60;

// Any failure of the query, a cancellation thrown as an exception included, reads as an empty
// list. Callers therefore cannot tell a server that does not answer from one with no model loaded.
std::vector<OllamaLoaded> loadedOrEmpty(const OllamaClient& client) {
    try {
        return client.loaded(CancelToken::current());
    } catch (...) {
        return {};
    }
}

HttpRequest jsonRequest(const OllamaClient& client, const char* method, const std::string& path,
                        double timeout, const nlohmann::json& body) {
    return client.prepare(method, path, timeout, &body);
}

// Sends and waits for the whole reply on the calling thread, so it is called only from inside
// spawned jobs, where CancelToken::current() is also read.
std::string postNow(const OllamaClient& client, const std::string& path, const JSONValue::Object& body) {
    nlohmann::json json = JSONValue(body);
    auto response = HttpClient::shared().send(jsonRequest(client, "POST", path, kPostTimeout, json),
                                              CancelToken::current());
    // Only 200 counts as success; another 2xx status would throw as well.
    if (response.status != 200)
        throw QuarnError("Ollama " + path + ": HTTP " + std::to_string(response.status));
    return response.body;
}

} // namespace

Task<void> OllamaRuntime::refresh() {
    core_->requireMain();
    // The job captures this copy of core_ and not the OllamaRuntime, so it never touches the
    // runtime object from the job.
    auto core = core_;
    return core->spawn<void>([core] {
        bool installed = OllamaRuntime::installedVersion();
        auto version = core->probeClient().version(CancelToken::current());
        // The block captures the job's locals by reference, so it relies on onMain finishing the
        // block before it returns. All state is set in this one block, after both probes are done.
        core->onMain([&] {
            core->install.set(installed ? Install::managed : Install::none);
            core->serverVersion.set(version);
            // A server is external when something answered but this runtime has no running child.
            // With a version and a null child this is true; with a running child, or with no
            // version, it is false.
            core->serverIsExternal.set(version.has_value() && !(core->child && core->child->isRunning()));
            if (version) {
                // An answer sets the running state from any state. Without one, only a running
                // state falls back to stopped; any other kind stays as it was, so a refresh does
                // not overwrite it.
                core->serverState.set(ServerState::running(*version));
            } else if (core->serverState.get().kind == ServerState::Kind::running) {
                core->serverState.set(ServerState::stopped());
            }
        });
    });
}

Task<std::vector<OllamaModel>> OllamaRuntime::models() {
    core_->requireMain();
    auto core = core_;
    return core->spawn<std::vector<OllamaModel>>(
        [core] { return core->client.models(CancelToken::current()); });
}

Task<std::vector<OllamaLoaded>> OllamaRuntime::loaded() {
    core_->requireMain();
    auto core = core_;
    return core->spawn<std::vector<OllamaLoaded>>([core] { return loadedOrEmpty(core->client); });
}

Task<void> OllamaRuntime::unloadAll() {
    core_->requireMain();
    auto core = core_;
    return core->spawn<void>([core] {
        // When the list cannot be fetched the loop has nothing to do, and the task ends normally
        // without unloading anything.
        for (const auto& model : loadedOrEmpty(core->client)) {
            try {
                core->client.unload(model.name, CancelToken::current());
            } catch (...) {
                // One model that will not unload does not keep the others loaded.
            }
        }
    });
}

Task<std::string> OllamaRuntime::post(const std::string& path, JSONValue::Object body) {
    core_->requireMain();
    auto core = core_;
    // path is a reference to the caller's string, so the job takes its own copy along with the
    // moved body.
    return core->spawn<std::string>(
        [core, path, body = std::move(body)] { return postNow(core->client, path, body); });
}

Task<OllamaAPI::ModelInfo> OllamaRuntime::show(const std::string& name) {
    core_->requireMain();
    auto core = core_;
    return core->spawn<OllamaAPI::ModelInfo>([core, name] {
        auto reply = postNow(core->client, "api/show", JSONValue::Object{{"model", JSONValue(name)}});
        auto info = OllamaAPI::modelInfo(reply);
        // postNow has already thrown for any status but 200, so this error means a 200 reply that
        // modelInfo could not read.
        if (!info) throw QuarnError("Ollama가 " + withParticle(name, Particle::object) + " 모른다");
        return *info;
    });
}

Task<void> OllamaRuntime::pull(const std::string& name, PullProgress progress) {
    core_->requireMain();
    auto core = core_;
    // The outcome is gathered in locals while the stream runs and judged only after it ends. The
    // handlers just record what they saw and return whether to go on.
    return core->spawn<void>([core, name, progress = std::move(progress)] {
        auto request =
            jsonRequest(core->client, "POST", "api/pull", kPullTimeout, {{"model", name}, {"stream", true}});
        long status = 0;
        bool succeeded = false;
        std::optional<std::string> serverError;
        // A handler's exception must not cross the transport; it is held and rethrown below.
        std::exception_ptr handlerError;
        // The status is kept outside the handler because the checks after the stream need it; it
        // stays 0 if no head ever arrives.
        auto onHead = [&](const HttpResponse& head) {
            status = head.status;
            return status == 200;
        };
        auto onLine = [&](std::string_view line) {
            auto event = OllamaAPI::pullEvent(line);
            // A line that yields no event is skipped and the stream goes on.
            if (!event) return true;
            if (event->error) {
                serverError = *event->error;
                return false;
            }
            try {
                // The callback may be empty. It runs through onMain, and an exception that comes
                // back out of it ends the pull.
                if (progress) core->onMain([&] { progress(*event); });
            } catch (...) {
                handlerError = std::current_exception();
                return false;
            }
            // Success is sticky: a later line without it does not undo it.
            succeeded = succeeded || event->isSuccess();
            return true;
        };
        try {
            HttpClient::shared().streamLines(request, onHead, onLine, CancelToken::current());
        } catch (const NetworkError& error) {
            // A connection dropped mid-stream is the interruption that a retry resumes.
            bool cutShort = status == 200 && error.code == NetworkError::Code::networkConnectionLost;
            // A drop after a 200 head falls through to the checks below: if success was already
            // seen the pull counts as done, otherwise the last check reports it as cut off. A
            // connection lost before any head leaves status at 0 and is rethrown, as is every
            // other network error.
            if (!cutShort) throw;
        }
        // The order picks the most specific cause. A held callback exception or a server error
        // usually leaves succeeded false too, so testing that first would report either one as a
        // broken connection.
        if (handlerError) std::rethrow_exception(handlerError);
        if (status != 200) throw QuarnError("Ollama 받기 실패(HTTP " + std::to_string(status) + ")");
        if (serverError) throw QuarnError("Ollama 받기 실패: " + *serverError);
        if (!succeeded) throw QuarnError("Ollama 받기가 끝나기 전에 끊겼다 — 다시 시도하면 이어서 받는다");
    });
}

Task<void> OllamaRuntime::deleteModel(const std::string& name) {
    core_->requireMain();
    auto core = core_;
    return core->spawn<void>([core, name] {
        auto request = jsonRequest(core->client, "DELETE", "api/delete", kDeleteTimeout, {{"model", name}});
        auto response = HttpClient::shared().send(request, CancelToken::current());
        // A model that is already gone is no failure.
        if (response.status == 200 || response.status == 404) return;
        throw QuarnError("Ollama 모델을 지우지 못했다(HTTP " + std::to_string(response.status) + ")");
    });
}

} // namespace quarn
