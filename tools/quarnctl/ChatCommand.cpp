#include <iostream>

#include "Command.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"

namespace quarnctl {
namespace {

// The context every chat of this command asks for.
constexpr int64_t chatContext = 8192;
constexpr double chatTemperature = 0.7;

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
    if (!base || !model || args.size() != 1)
        return usageError("usage: chat --base URL --model M [--system S] [--fields F.json] PROMPT");

    std::optional<std::vector<quarn::FieldSpec>> fields;
    if (fieldsPath) fields = quarn::FieldSpec::load(*fieldsPath);
    std::string prompt = args[0];
    if (fields) prompt += "\n\n" + quarn::FieldSpec::promptLines(*fields);

    quarn::OllamaTextEngine engine(*model, catalogInfo(*model), quarn::OllamaClient(*base), chatContext);
    auto request = quarn::TextRequest::fromPrompt(system, prompt, {}, chatTemperature, std::nullopt);

    if (fields) {
        std::string shown;
        auto [value, usage] = engine.generate(
            request, quarn::FieldSpec::outputSchema(*fields, "Result"),
            [&](const std::string& soFar) {
                // A second run after an answer that was not JSON starts again from empty.
                if (!soFar.starts_with(shown)) {
                    shown.clear();
                    std::cout << "\n";
                }
                std::cout << soFar.substr(shown.size()) << std::flush;
                shown = soFar;
            },
            quarn::CancelToken::current());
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
    return 0;
}

Registration registration({"chat", "chat --base URL --model M [--system S] [--fields F.json] PROMPT",
                           "streams a local model's answer (structured with --fields) and its measurements",
                           chat});

} // namespace
} // namespace quarnctl
