#include <algorithm>
#include <iostream>

#include "Command.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnSupport/Format.h"

namespace quarnctl {
namespace {

// Lines for every tier or embedding id that names no catalog model.
std::vector<std::string> problems(const quarn::ModelCatalog& catalog) {
    std::vector<std::string> lines;
    auto check = [&](const std::string& where, const std::string& id) {
        if (!catalog.model(id)) lines.push_back(where + " names unknown model '" + id + "'");
    };
    check("embed", catalog.embed);
    for (const auto& tier : catalog.tiers) {
        check("tier " + tier.id + " main", tier.main);
        if (tier.second) check("tier " + tier.id + " second", *tier.second);
    }
    return lines;
}

// Reads a catalog (the bundled one unless --file) and lists its models and tiers.
int catalog(const Args& given) {
    Args args = given;
    auto file = takeOption(args, "--file");
    if (!args.empty()) return usageError("usage: catalog [--file FILE]");
    auto loaded = file ? quarn::ModelCatalog::load(*file) : quarn::ModelCatalog::bundled();

    std::cout << "version " << loaded.version << ", embedding model " << loaded.embed << "\n\nmodels:\n";
    for (const auto& model : loaded.models) {
        std::cout << "  " << model.id << "\t" << model.runtime.rawValue() << "\t"
                  << quarn::Format::size(model.bytes) << "\t" << model.title << "\n";
    }
    std::cout << "\ntiers (up to GiB):\n";
    auto sorted = loaded.tiers;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.maxMemoryGB < b.maxMemoryGB; });
    for (const auto& tier : sorted) {
        std::cout << "  " << tier.maxMemoryGB << "\t" << tier.id << "\t" << tier.main << "\t"
                  << tier.second.value_or("-") << "\tcontext " << tier.context << "\n";
    }
    auto lines = problems(loaded);
    for (const auto& line : lines)
        std::cerr << "problem: " << line << "\n";
    return lines.empty() ? 0 : 1;
}

Registration registration({"catalog", "catalog [--file FILE]",
                           "the model catalog's models and tiers; exits 1 when a tier names an unknown model",
                           catalog});

} // namespace
} // namespace quarnctl
