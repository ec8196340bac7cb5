/*
 * Asks an Ollama server things from the command line, or tells it to pull or unload a model. The
 * handler takes its options out first, reads the next word as the action, and passes one shared
 * client to the helper for that action. An action runs only with the number of words it expects;
 * anything else ends as a usage error. Results go to standard output, with tabs between the fields
 * of the listings, so that scripts can split them.
 */
#include <cstdio>
#include <iostream>

#include "Command.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnSupport/Format.h"

namespace quarnctl {
namespace {

int version(const quarn::OllamaClient& client) {
    auto version = client.version();
    if (!version) {
        // The same words as the other actions' failures: this is the server not answering.
        std::cerr << "quarnctl: Ollama 버전을 받지 못했다 — " << client.base << "\n";
        return 1;
    }
    std::cout << *version << "\n";
    return 0;
}

int tags(const quarn::OllamaClient& client) {
    for (const auto& model : client.models()) {
        std::cout << model.name << "\t" << quarn::Format::size(model.size) << "\t" << model.runnerTitle();
        if (model.quantization) std::cout << "\t" << *model.quantization;
        std::cout << "\n";
    }
    return 0;
}

int ps(const quarn::OllamaClient& client) {
    for (const auto& loaded : client.listLoaded()) {
        std::cout << loaded.name << "\t" << quarn::Format::size(loaded.sizeVRAM);
        // The context length carries a "ctx" label because this column and the runner after it can
        // each be missing; without the label a reader could not tell which of the two a third
        // field holds.
        if (loaded.contextLength) std::cout << "\tctx " << *loaded.contextLength;
        if (loaded.runner) std::cout << "\t" << *loaded.runner;
        std::cout << "\n";
    }
    return 0;
}

int pull(const quarn::OllamaClient& client, const std::string& name) {
    client.pull(name, [](int64_t completed, int64_t total, const std::string& status) {
        // std::endl flushes, so each progress report appears at once even when the output goes
        // into a pipe.
        std::cout << completed << "/" << total << "\t" << status << std::endl;
    });
    return 0;
}

int embed(const quarn::OllamaClient& client, const std::string& model, const Args& texts) {
    for (const auto& vector : client.embed(model, texts)) {
        std::string line = "[";
        for (size_t index = 0; index < vector.size(); ++index) {
            char number[32];
            // The separator is printed with every number but the first, giving "[0.1, 0.2]". %g
            // keeps six significant digits, so 0.123456789 comes out as 0.123457; even the longest
            // double with its separator, such as ", -1.79769e+308", fits the 32 bytes.
            std::snprintf(number, sizeof number, "%s%g", index ? ", " : "",
                          static_cast<double>(vector[index]));
            line += number;
        }
        std::cout << line << "]\n";
    }
    return 0;
}

// Talks to a local model server: `ollama --base http://127.0.0.1:11534 tags`.
int ollama(const Args& arguments) {
    Args args = arguments;
    quarn::OllamaClient client;
    if (auto base = takeOption(args, "--base")) client.base = *base;
    // Taken out before the actions are matched, so that the word counts below hold; only embed
    // reads it.
    auto model = takeOption(args, "--model");
    if (args.empty())
        return usageError("usage: ollama [--base URL] version|tags|ps|pull NAME|unload NAME|embed TEXT...");
    const std::string& action = args[0];
    if (action == "version" && args.size() == 1) return version(client);
    if (action == "tags" && args.size() == 1) return tags(client);
    if (action == "ps" && args.size() == 1) return ps(client);
    if (action == "pull" && args.size() == 2) return pull(client, args[1]);
    if (action == "unload" && args.size() == 2) {
        client.unload(args[1]);
        return 0;
    }
    if (action == "embed" && args.size() >= 2) {
        std::string name = model ? *model : quarn::ModelCatalog::bundled().embed;
        // Each remaining word is a text of its own: `embed "a b" c` asks for two vectors, not
        // three.
        return embed(client, name, Args(args.begin() + 1, args.end()));
    }
    return usageError("unknown ollama action '" + action + "' or wrong arguments");
}

Registration ollamaRegistration(
    {"ollama", "ollama [--base URL] version|tags|ps|pull NAME|unload NAME|[--model M] embed TEXT...",
     "asks the local model server (default http://127.0.0.1:11534) through OllamaClient; embed uses the "
     "catalog's embedding model unless --model names one",
     ollama});

} // namespace
} // namespace quarnctl
