/*
 * Checks or lists an unsigned catalog folder and passes the signed-catalog subcommands on to their
 * own functions. Both local forms load the folder through one helper, which reports a failure on
 * standard error and returns nothing, so that they can end with exit code 2. Results go to
 * standard output.
 */
#include <exception>
#include <iostream>

#include "CatalogStoreCommand.h"
#include "Command.h"
#include "VelCore/Catalog/Catalog.h"

namespace dravikctl {
namespace {

// signedCatalogUsage comes from another file, but as a const pointer to a literal it is set before
// any dynamic initialisation, so this concatenation does not depend on the link order. A
// std::string there would.
const std::string catalogUsage = std::string("catalog check DIR | catalog list DIR | ") + signedCatalogUsage;

// A catalog folder that fails to load is told apart (exit 2) from one that loads with problems (exit 1).
std::optional<vel::Catalog> loadCatalog(const std::string& folder) {
    try {
        return vel::Catalog::load(folder);
    } catch (...) {
        std::cerr << "dravikctl: " << failureText(std::current_exception()) << "\n";
        return std::nullopt;
    }
}

// Every problem validation finds, one per line on standard output.
int checkCatalog(const std::string& folder) {
    auto catalog = loadCatalog(folder);
    if (!catalog) return 2;
    auto problems = catalog->validate();
    for (const auto& problem : problems)
        std::cout << problem << "\n";
    // The totals go to standard error, so standard output holds problem lines only and is empty
    // for a catalog without problems.
    std::cerr << "패키지 " << catalog->packages.size() << "개, 시나리오 " << catalog->scenarios.size()
              << "개, 문제 " << problems.size() << "개\n";
    return problems.empty() ? 0 : 1;
}

// The packages with their scenarios as the application shows them, then the content.
int listCatalog(const std::string& folder) {
    auto catalog = loadCatalog(folder);
    if (!catalog) return 2;
    for (const auto& package : catalog->packages) {
        std::cout << "package " << package.id << "\t" << package.title << "\n";
        for (const auto& scenario : catalog->scenariosIn(package)) {
            std::cout << "  " << scenario.id << "\t" << scenario.flow.rawValue() << "\t"
                      << scenario.steps.size() << " steps\t" << scenario.title << "\n";
        }
    }
    for (const auto& set : catalog->sampleSets)
        std::cout << "samples " << set.id << "\t" << vel::rawValue(set.kind) << "\t" << set.title << "\n";
    for (const auto& [id, script] : catalog->scripts)
        std::cout << "script " << id << "\t" << script.turns.size() << " turns\t" << script.title << "\n";
    for (const auto& [id, corpus] : catalog->corpora)
        std::cout << "corpus " << id << "\t" << corpus.docs.size() << " docs\t" << corpus.title << "\n";
    for (const auto& [id, document] : catalog->documents)
        std::cout << "document " << id << "\t" << document.sections.size() << " sections\t" << document.title
                  << "\n";
    return 0;
}

int catalog(const Args& args) {
    // Tested before the argument count, since these subcommands bring options of their own and
    // would fail the two-argument rule below.
    if (!args.empty() && isSignedCatalogCommand(args[0]))
        return signedCatalog(args[0], Args(args.begin() + 1, args.end()));
    if (args.size() != 2) return usageError("usage: " + std::string(catalogUsage));
    if (args[0] == "check") return checkCatalog(args[1]);
    if (args[0] == "list") return listCatalog(args[1]);
    return usageError("usage: " + std::string(catalogUsage));
}

// Built during static initialisation, after catalogUsage, which has to stay defined above it.
Registration catalogRegistration(
    {"catalog", catalogUsage,
     "check: load a catalog folder and print every problem (exit 1 if any, 2 if it does not load); "
     "list: its packages, scenarios and content; keygen: a signing key (prints the public key); "
     "publish: sign a folder as a catalog version into a distribution folder; install: install a "
     "published version into the store; open: verify and show the current version; serve: serve a "
     "distribution folder on 127.0.0.1; sync: one synchronisation with a catalog server",
     catalog});

} // namespace
} // namespace dravikctl
