/*
 * Adds the translate subcommand. The options are taken out of a copy of the arguments, whatever
 * remains is the texts, and these go to the translator in one call with an engine for a local
 * model if one was named. The translations are printed one a line, then a line with the language,
 * the route and the seconds taken.
 */
#include <iostream>

#include "Command.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"
#include "QuarnAI/Translate/Translator.h"
#include "TerminalOutput.h"

namespace quarnctl {
namespace {

constexpr int64_t translateContext = 8192;

std::optional<quarn::ModelInfo> translateCatalogInfo(const std::string& model) {
    try {
        return quarn::ModelCatalog::bundled().model(model);
    } catch (const std::exception&) {
        // Without the catalog the engine names the model by its tag.
        return std::nullopt;
    }
}

// Translates Korean texts: on the device where it can (never on Linux), else with a local model.
int translate(const Args& arguments) {
    Args args = arguments;
    auto to = takeOption(args, "--to");
    auto base = takeOption(args, "--base");
    auto model = takeOption(args, "--model");
    // --base and --model come as a pair or not at all, so *base may be read below whenever model
    // is set. A trailing --to without a value also ends here, because takeOption then returns
    // nothing.
    if (!to || to->empty() || args.empty() || base.has_value() != model.has_value())
        return usageError("usage: translate --to LANG [--base URL --model M] TEXT…");

    std::optional<quarn::OllamaTextEngine> engine;
    // The translator gets a plain pointer, so the engine must outlive the call; null means no
    // model was named.
    if (model)
        engine.emplace(*model, translateCatalogInfo(*model), quarn::OllamaClient(*base), translateContext);
    auto result = quarn::Translator::translate(args, *to, engine ? &*engine : nullptr);

    TerminalOutput terminal;
    for (const auto& text : result.texts)
        std::cout << text << "\n";
    std::cout << "(" << quarn::Translator::languageName(result.language) << " · " << result.route.label()
              << " · " << result.seconds << " s)\n";
    return 0;
}

Registration translateRegistration(
    {"translate", "translate --to LANG [--base URL --model M] TEXT…",
     "translates Korean texts through a local model server (--model); without one it asks the system's own "
     "translator, which this platform does not have",
     translate});

} // namespace
} // namespace quarnctl
