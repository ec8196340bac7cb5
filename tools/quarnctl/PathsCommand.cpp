/*
 * Prints a table of the shared core folder's locations, one per line, as a name, a tab and a path.
 * It takes no arguments, and nothing here checks that a listed path exists.
 */
#include <iostream>

#include "Command.h"
#include "QuarnAI/Core/CoreStore.h"

namespace quarnctl {
namespace {

// Lists where the shared core folder keeps each thing, honouring QUARNCORE_HOME.
int paths(const Args& args) {
    if (!args.empty()) return usageError("usage: paths");
    using quarn::CoreStore;
    // Each label repeats the name of the CoreStore function beside it, so a line of output leads
    // straight to the code behind it. The array is built on every call and owns its paths; a new
    // location needs only a row here.
    const std::pair<const char*, std::filesystem::path> rows[] = {
        {"root", CoreStore::root()},
        {"logsFolder", CoreStore::logsFolder()},
        {"pythonFolder", CoreStore::pythonFolder()},
        {"uvFolder", CoreStore::uvFolder()},
        {"venvsFolder", CoreStore::venvsFolder()},
        {"interpretersFolder", CoreStore::interpretersFolder()},
        {"pythonCacheFolder", CoreStore::pythonCacheFolder()},
        {"hfCacheFolder", CoreStore::hfCacheFolder()},
        {"tmpFolder", CoreStore::tmpFolder()},
        {"ollamaFolder", CoreStore::ollamaFolder()},
        {"ollamaBinFolder", CoreStore::ollamaBinFolder()},
        {"ollamaExecutable", CoreStore::ollamaExecutable()},
        {"ollamaVersionFile", CoreStore::ollamaVersionFile()},
        {"ollamaDownloadFolder", CoreStore::ollamaDownloadFolder()},
        {"ollamaHomeFolder", CoreStore::ollamaHomeFolder()},
        {"ollamaModelsFolder", CoreStore::ollamaModelsFolder()},
        {"ollamaPidFile", CoreStore::ollamaPidFile()},
        {"modelsFolder", CoreStore::modelsFolder()},
        {"toolsBinFolder", CoreStore::toolsBinFolder()},
        {"stateFolder", CoreStore::stateFolder()},
        {"leasesFile", CoreStore::leasesFile()},
        {"migrationsFile", CoreStore::migrationsFile()},
    };
    for (const auto& [name, path] : rows)
        std::cout << name << "\t" << path.string() << "\n";
    return 0;
}

Registration pathsRegistration({"paths", "paths",
                           "every location of the shared core folder (QUARNCORE_HOME overrides)", paths});

} // namespace
} // namespace quarnctl
