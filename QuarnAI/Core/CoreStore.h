#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "QuarnSupport/TaskContext.h"

namespace quarn {

// Every location in the per-user core folder shared with the maker's sibling applications.
// Computes paths only: nothing here creates, reads or deletes anything, and nothing is cached, so a changed
// environment or override takes effect at once. Folder paths end with a separator; file paths do not.
struct CoreStore {
    enum class Kind { folder, file };

    // The core folder's own name; every application that shares the folder uses the same one.
    static constexpr std::string_view identifier = "com.quarn.core";
    // A non-empty value names the core folder, taken unchanged.
    static constexpr const char* homeVariable = "QUARNCORE_HOME";

    // Bound for the duration of a task and inherited by its child tasks; wins over everything else.
    static const TaskLocal<std::filesystem::path> rootOverride;

    // The override, else $QUARNCORE_HOME, else $XDG_DATA_HOME (default ~/.local/share) plus `identifier`.
    static std::filesystem::path root();

    static std::filesystem::path logsFolder();
    static std::filesystem::path pythonFolder();
    static std::filesystem::path uvFolder();
    static std::filesystem::path venvsFolder();
    static std::filesystem::path interpretersFolder();
    static std::filesystem::path pythonCacheFolder();
    static std::filesystem::path hfCacheFolder();
    static std::filesystem::path tmpFolder();
    static std::filesystem::path ollamaFolder();
    static std::filesystem::path ollamaBinFolder();
    // The release's layout is kept inside ollama/bin: the executable is ollama/bin/bin/ollama.
    static std::filesystem::path ollamaExecutable();
    static std::filesystem::path ollamaVersionFile();
    static std::filesystem::path ollamaDownloadFolder();
    static std::filesystem::path ollamaHomeFolder();
    static std::filesystem::path ollamaModelsFolder();
    static std::filesystem::path ollamaPidFile();
    static std::filesystem::path modelsFolder();
    static std::filesystem::path toolsBinFolder();
    static std::filesystem::path stateFolder();
    static std::filesystem::path leasesFile();
    static std::filesystem::path migrationsFile();
    // The model servers launched from the core folder's installation and who launched them.
    static std::filesystem::path ollamaServersFile();
    // The image generators running from the core folder's tool environment and who started them.
    static std::filesystem::path imageToolsFile();

    // Files named by their owners.
    static std::filesystem::path leasesLockFile();          // state/.leases.lock
    static std::filesystem::path leasesTempFile(pid_t pid); // state/.leases.<pid>.tmp
    static std::filesystem::path migrationLockFile();       // state/.migration.lock
    static std::filesystem::path ollamaServersLockFile();   // state/.ollama-servers.lock
    static std::filesystem::path imageToolsLockFile();      // state/.image-tools.lock
    static std::filesystem::path ollamaLogFile();           // logs/ollama.log
    static std::filesystem::path mlxServerLogFile();        // logs/mlx-server.log
    static std::filesystem::path imageLogFile();            // logs/image.log
    static std::filesystem::path pythonInstallLogFile(std::string_view environment);
    static std::filesystem::path ollamaStagingFolder(std::string_view version); // ollama/bin-<version>/
    static std::filesystem::path venvFolder(std::string_view environment);      // python/venvs/<env>/
    static std::filesystem::path venvReadyFile(std::string_view environment);   // python/venvs/<env>.ready
    static std::filesystem::path venvLockFile(std::string_view environment);    // python/venvs/.<env>.lock
    static std::filesystem::path modelFolder(std::string_view repoID);          // models/<folder name>/
    static std::filesystem::path modelLockFile(std::string_view repoID);        // models/.<folder name>.lock
    static std::filesystem::path toolWrapper(std::string_view toolID);          // tools/bin/quarn-<tool>

    // The core folder plus two folder components.
    static std::filesystem::path folder(std::string_view first, std::string_view second);
    // The core folder plus a folder component plus a file name.
    static std::filesystem::path file(std::string_view folder, std::string_view name);
    // `parent` (a folder) plus one component of the given kind.
    static std::filesystem::path subpath(const std::filesystem::path& parent, std::string_view component,
                                         Kind kind);

    // A repository id with every "/" replaced by "--" ("org/model" becomes "org--model").
    static std::string repoFolderName(std::string_view repoID);
};

} // namespace quarn
