#include <algorithm>
#include <iostream>

#include "Command.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Core/ResourceBundle.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"

namespace quarnctl {
namespace {

// Reads a catalog (the bundled one unless --file), lists its models and tiers, then every rule it breaks;
// plan and advise refuse such a catalog, so seeing all of it at once helps mend it.
int catalog(const Args& given) {
    Args args = given;
    auto file = takeOption(args, "--file");
    if (!args.empty()) return usageError("usage: catalog [--file FILE]");
    if (!file) {
        file = quarn::ResourceBundle::file("model-catalog.json");
        if (!file) throw quarn::QuarnError("model-catalog.json is missing from the bundle");
    }
    auto [loaded, problems] = quarn::ModelCatalog::inspect(*file);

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
    for (const auto& problem : problems)
        std::cerr << "problem: " << *file << ": " << problem.path << ": " << problem.cause << "\n";
    return problems.empty() ? 0 : 1;
}

Registration catalogRegistration({"catalog", "catalog [--file FILE]",
                           "the model catalog's models and tiers, then every rule it breaks (exit 1 if any)",
                           catalog});

} // namespace
} // namespace quarnctl
