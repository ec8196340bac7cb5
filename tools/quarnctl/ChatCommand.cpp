#include <charconv>
#include <iostream>

#include "Command.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnAI/Engines/NotJSONError.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"

namespace quarnctl {
namespace {

// The context every chat of this command asks for.
constexpr int64_t chatContext = 8192;
constexpr double chatTemperature = 0.7;
// Said after an answer the server cut at the token limit.
constexpr const char* kCutNote = "답이 토큰 한도에서 잘렸다";

constexpr const char* kChatUsage = "usage: chat --base URL --model M [--system S] [--fields F.json] "
                                   "[--head-timeout S] [--chunk-timeout S] PROMPT";

// Seconds from 0.001 to a day.
std::optional<double> chatSeconds(const std::string& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value >= 0.001 && value <= 86400))
        return std::nullopt;
    return value;
}

std::optional<quarn::ModelInfo> catalogInfo(const std::string& model) {
    try {
        return quarn::ModelCatalog::bundled().model(model);
    } catch (const std::exception&) {
        // Without the catalog the engine names the model by its tag.
        return std::nullopt;
    }
}

// Streams an answer from a local model server: the text as it arrives, then the call's measurements.
// With --fields the answer is structured: its JSON text as it arrives, then the value in the fields'
// shape.
int chat(const Args& arguments) {
    Args args = arguments;
    auto base = takeOption(args, "--base");
    auto model = takeOption(args, "--model");
    auto system = takeOption(args, "--system");
    auto fieldsPath = takeOption(args, "--fields");
    quarn::OllamaClient client(base.value_or(""));
    for (auto [option, limit] : {std::pair{"--head-timeout", &client.timeouts.chatHead},
                                 std::pair{"--chunk-timeout", &client.timeouts.chatChunk}}) {
        auto text = takeOption(args, option);
        if (!text) continue;
        auto seconds = chatSeconds(*text);
        if (!seconds) return usageError(std::string(option) + " takes seconds from 0.001 to 86400");
        *limit = *seconds;
    }
    if (!base || !model || args.size() != 1) return usageError(kChatUsage);

    std::optional<std::vector<quarn::FieldSpec>> fields;
    if (fieldsPath) fields = quarn::FieldSpec::load(*fieldsPath);
    std::string prompt = args[0];
    if (fields) prompt += "\n\n" + quarn::FieldSpec::promptLines(*fields);

    quarn::OllamaTextEngine engine(*model, catalogInfo(*model), client, chatContext);
    auto request = quarn::TextRequest::fromPrompt(system, prompt, {}, chatTemperature, std::nullopt);

    if (fields) {
        // The text only grows, except that a second run after an answer that was not JSON starts again
        // from empty; so only what is new is written, and the cost of a piece does not grow with the answer.
        size_t shown = 0;
        std::pair<quarn::JSONValue, quarn::Usage> answer;
        try {
            answer = engine.generate(
                request, quarn::FieldSpec::outputSchema(*fields, "Result"),
                [&](const std::string& soFar) {
                    if (soFar.size() < shown) {
                        shown = 0;
                        std::cout << "\n";
                    }
                    std::cout.write(soFar.data() + shown, static_cast<std::streamsize>(soFar.size() - shown));
                    std::cout.flush();
                    shown = soFar.size();
                },
                quarn::CancelToken::current());
        } catch (const quarn::NotJSONError& error) {
            std::cerr << "quarnctl: " << error.detail << "\n";
            return 1;
        }
        // An answer cut at the token limit never gets here: the engine refuses it.
        const auto& [value, usage] = answer;
        std::cout << "\n\n" << value.prettyText() << "\n" << usage.summary() << "\n";
        return 0;
    }

    quarn::Usage usage;
    engine.stream(
        request,
        [&](const quarn::TextEvent& event) {
            if (const auto* delta = event.deltaText()) {
                std::cout << *delta << std::flush;
            } else if (const auto* calls = event.calls()) {
                for (const auto& call : *calls)
                    std::cout << "\n[" << call.name << " " << call.arguments.compactText() << "]"
                              << std::flush;
            } else if (const auto* done = event.doneUsage()) {
                usage = *done;
            }
        },
        quarn::CancelToken::current());
    std::cout << "\n" << usage.summary() << "\n";
    if (usage.wasCut()) std::cout << "(" << kCutNote << ")\n";
    return 0;
}

Registration
    chatRegistration({"chat",
                      "chat --base URL --model M [--system S] [--fields F.json] [--head-timeout S] "
                      "[--chunk-timeout S] PROMPT",
                      "streams a local model's answer (structured with --fields) and its measurements; "
                      "waits at most 300 s for the reply's head, then 120 s for each next piece",
                      chat});

} // namespace
} // namespace quarnctl
