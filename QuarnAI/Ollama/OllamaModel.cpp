/*
 * Turns an entry of the server's model list into a record, words its runner for display, and
 * converts the record to and from JSON. The two readers expect different shapes: fromTagsEntry
 * takes format, quantization and runner from a nested "details" object and tolerates gaps, while
 * from_json reads the flat shape that to_json writes and throws when a required member is missing.
 */
#include "QuarnAI/Ollama/OllamaModel.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Ollama/OllamaReply.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

size_t OllamaModel::hash() const {
    return hashFields(name, size, format, quantization, runner, capabilities);
}

std::string OllamaModel::runnerTitle() const {
    // A server that names no runner (absent or blank) gets the plain title, never a dangling " · ".
    if (!runner || runner->find_first_not_of(" \t") == std::string::npos) return "Ollama";
    // Lower case makes "MLX" and "mlx" one runner; an unknown "Foo" is shown as "Ollama · foo".
    std::string lower = Unicode::lowercased(*runner);
    if (lower == "mlx") return "Ollama · MLX";
    if (lower == "ggml" || lower == "llama") return "Ollama · llama.cpp";
    return "Ollama · " + lower;
}

std::optional<OllamaModel> OllamaModel::fromTagsEntry(const nlohmann::json& entry) {
    auto name = OllamaReply::stringMember(entry, "name");
    if (!name) return std::nullopt;
    OllamaModel model;
    model.name = *name;
    model.size = OllamaReply::integerMember(entry, "size").value_or(0);
    auto details = entry.find("details");
    // Without a details object the three fields stay absent and the model is still listed.
    if (details != entry.end() && details->is_object()) {
        model.format = OllamaReply::stringMember(*details, "format");
        model.quantization = OllamaReply::stringMember(*details, "quantization_level");
        model.runner = OllamaReply::stringMember(*details, "runner");
    }
    model.capabilities = OllamaReply::stringList(entry, "capabilities");
    return model;
}

void to_json(nlohmann::json& json, const OllamaModel& model) {
    json = nlohmann::json{{"name", model.name}, {"size", model.size}};
    // Absent fields are left out, not written as null; from_json reads both as absent.
    if (model.format) json["format"] = *model.format;
    if (model.quantization) json["quantization"] = *model.quantization;
    if (model.runner) json["runner"] = *model.runner;
    json["capabilities"] = model.capabilities;
}

// Fields are filled in turn, so a throw leaves `model` partly overwritten.
void from_json(const nlohmann::json& json, OllamaModel& model) {
    model.name = json.at("name").get<std::string>();
    model.size = json.at("size").get<int64_t>();
    auto optionalString = [&](const char* key) -> std::optional<std::string> {
        auto found = json.find(key);
        if (found == json.end() || found->is_null()) return std::nullopt;
        return found->get<std::string>();
    };
    model.format = optionalString("format");
    model.quantization = optionalString("quantization");
    model.runner = optionalString("runner");
    model.capabilities = json.at("capabilities").get<std::vector<std::string>>();
}

} // namespace quarn
