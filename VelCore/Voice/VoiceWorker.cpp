#include "VelCore/Voice/VoiceWorker.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/JSONDocument.h"
#include "VelCore/Voice/VoicePin.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel {

namespace {

// Replies are flat objects; anything nested deeper is not one.
constexpr size_t replyDepth = 16;

// False when the key holds a value of another type: such a line does not decode.
template <typename T, typename Check>
bool readReplyField(const nlohmann::json& object, const char* key, std::optional<T>& field, Check isType) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    if (!isType(*found)) return false;
    field = found->template get<T>();
    return true;
}

bool replyIsString(const nlohmann::json& value) {
    return value.is_string();
}
bool replyIsBool(const nlohmann::json& value) {
    return value.is_boolean();
}
bool replyIsNumber(const nlohmann::json& value) {
    return value.is_number();
}

} // namespace

std::optional<VoiceWorker::Reply> VoiceWorker::Reply::decode(std::string_view line) {
    auto document = quarn::parseJSONDocument(line, replyDepth);
    if (!document || !document->is_object()) return std::nullopt;
    Reply reply;
    bool decoded = readReplyField(*document, "id", reply.id, replyIsString) &&
                   readReplyField(*document, "ready", reply.ready, replyIsBool) &&
                   readReplyField(*document, "chunk", reply.chunk, replyIsString) &&
                   readReplyField(*document, "done", reply.done, replyIsBool) &&
                   readReplyField(*document, "seconds", reply.seconds, replyIsNumber) &&
                   readReplyField(*document, "rate", reply.rate, replyIsNumber) &&
                   readReplyField(*document, "text", reply.text, replyIsString) &&
                   readReplyField(*document, "error", reply.error, replyIsString) &&
                   readReplyField(*document, "event", reply.event, replyIsString);
    if (!decoded) return std::nullopt;
    return reply;
}

std::optional<VoiceWorker::ReplyLine> VoiceWorker::classify(std::string_view line) {
    if (!line.starts_with("{")) return std::nullopt;
    auto reply = Reply::decode(line);
    if (!reply) return std::nullopt;
    if (reply->ready == true) return ReplyLine{ReplyLine::Kind::ready, std::move(*reply)};
    bool unloaded = reply->event == "unloaded";
    ReplyLine::Kind kind = ReplyLine::Kind::result;
    if (!reply->id) {
        kind = ReplyLine::Kind::unrouted;
    } else if (reply->chunk) {
        kind = ReplyLine::Kind::chunk;
    } else if (reply->error) {
        kind = ReplyLine::Kind::failure;
    }
    return ReplyLine{kind, std::move(*reply), unloaded};
}

std::string VoiceWorker::newRequestID() {
    return quarn::SpeechText::randomUUID();
}

std::filesystem::path VoiceWorker::ioFolder() {
    return VoiceRuntime::item("tmp") / "io";
}

std::vector<std::string> VoiceWorker::arguments(const std::vector<VoiceModel>& models) {
    std::vector<std::string> arguments = {"-I", VoiceRuntime::workerScript().string(), "--tts-idle",
                                          std::to_string(VoicePin::ttsIdleSeconds)};
    for (VoiceModel model : VoiceModel::allCases()) {
        if (std::find(models.begin(), models.end(), model) == models.end()) continue;
        arguments.push_back("--" + std::string(model.rawValue()));
        arguments.push_back(VoiceRuntime::modelFolder(model).string());
    }
    return arguments;
}

quarn::Environment VoiceWorker::environment() {
    quarn::Environment environment = VoiceRuntime::environment();
    environment["HF_HUB_OFFLINE"] = "1";
    environment["TRANSFORMERS_OFFLINE"] = "1";
    return environment;
}

quarn::ChildProcess::Command VoiceWorker::command(const std::vector<VoiceModel>& models) {
    return quarn::ChildProcess::sandboxed(VoiceRuntime::interpreter(), arguments(models));
}

} // namespace vel
