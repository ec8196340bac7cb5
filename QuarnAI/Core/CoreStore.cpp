/*
 * Builds each location by appending components to root(), which is worked out anew on every call,
 * so paths taken before and after a change of override or environment can lie under different
 * roots. subpath() does the joining, and folder() and file() chain it to reach two levels below
 * the root. The named getters are thin wrappers over these; those that take an id or version first
 * build the final name from it, then pass it on as one component.
 */
#include "QuarnAI/Core/CoreStore.h"

#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnSupport/Folders.h"

#include <cstdlib>
#include <unistd.h>

namespace quarn {

namespace {

using std::filesystem::path;

// Turns "/a/b" into "/a/b/" and leaves a path that already ends with a separator as it is, so
// applying it again does no harm.
path asFolder(path folder) {
    return folder / "";
}

} // namespace

const TaskLocal<path> CoreStore::rootOverride;

path CoreStore::root() {
    if (auto bound = rootOverride.get()) return asFolder(*bound);
    if (const char* home = nonEmptyEnvironment(homeVariable)) return asFolder(home);
    return asFolder(userDataFolder() / identifier);
}

// With parent "/core/", the component "/x" gives "/core/x", because relative_path() drops the
// leading slash; a plain join would return "/x". The kind alone decides whether the result gets a
// trailing separator.
path CoreStore::subpath(const path& parent, std::string_view component, Kind kind) {
    // Relative always: an absolute component must never replace the parent.
    path joined = parent / path(component).relative_path();
    return kind == Kind::folder ? asFolder(std::move(joined)) : joined;
}

path CoreStore::folder(std::string_view first, std::string_view second) {
    return subpath(subpath(root(), first, Kind::folder), second, Kind::folder);
}

path CoreStore::file(std::string_view folder, std::string_view name) {
    return subpath(subpath(root(), folder, Kind::folder), name, Kind::file);
}

path CoreStore::logsFolder() {
    return subpath(root(), "logs", Kind::folder);
}
path CoreStore::pythonFolder() {
    return subpath(root(), "python", Kind::folder);
}
path CoreStore::uvFolder() {
    return folder("python", "uv");
}
path CoreStore::venvsFolder() {
    return folder("python", "venvs");
}
path CoreStore::interpretersFolder() {
    return folder("python", "interpreters");
}
path CoreStore::pythonCacheFolder() {
    return folder("python", "cache");
}
path CoreStore::hfCacheFolder() {
    return folder("python", "hf");
}
path CoreStore::tmpFolder() {
    return subpath(root(), "tmp", Kind::folder);
}
path CoreStore::ollamaFolder() {
    return subpath(root(), "ollama", Kind::folder);
}
path CoreStore::ollamaBinFolder() {
    return folder("ollama", "bin");
}
path CoreStore::ollamaExecutable() {
    // Joined directly, not through subpath(), so the pinned path has to be relative: an absolute
    // one would replace the bin folder.
    return ollamaBinFolder() / path(OllamaPin::executablePath);
}
path CoreStore::ollamaVersionFile() {
    return subpath(ollamaBinFolder(), ".version", Kind::file);
}
path CoreStore::ollamaDownloadFolder() {
    return folder("ollama", "download");
}
path CoreStore::ollamaHomeFolder() {
    return folder("ollama", "home");
}
path CoreStore::ollamaModelsFolder() {
    return folder("ollama", "models");
}
path CoreStore::ollamaPidFile() {
    return file("ollama", "serve.pid");
}
path CoreStore::modelsFolder() {
    return subpath(root(), "models", Kind::folder);
}
path CoreStore::toolsBinFolder() {
    // One component may span several levels; the separator inside it is kept.
    return subpath(root(), "tools/bin", Kind::folder);
}
path CoreStore::stateFolder() {
    return subpath(root(), "state", Kind::folder);
}
path CoreStore::leasesFile() {
    return file("state", "leases.json");
}
path CoreStore::migrationsFile() {
    return file("state", "migrations.json");
}
path CoreStore::ollamaServersFile() {
    return file("state", "ollama-servers.json");
}
path CoreStore::imageToolsFile() {
    return file("state", "image-tools.json");
}

path CoreStore::leasesLockFile() {
    return subpath(stateFolder(), ".leases.lock", Kind::file);
}

// The process id keeps the temporary files of processes running at the same time apart: pid 412
// gets ".leases.412.tmp", in the same folder as leasesFile().
path CoreStore::leasesTempFile(pid_t pid) {
    return subpath(stateFolder(), ".leases." + std::to_string(pid) + ".tmp", Kind::file);
}

path CoreStore::migrationLockFile() {
    return subpath(stateFolder(), ".migration.lock", Kind::file);
}

path CoreStore::ollamaServersLockFile() {
    return subpath(stateFolder(), ".ollama-servers.lock", Kind::file);
}
path CoreStore::imageToolsLockFile() {
    return subpath(stateFolder(), ".image-tools.lock", Kind::file);
}
path CoreStore::ollamaLogFile() {
    return subpath(logsFolder(), "ollama.log", Kind::file);
}
path CoreStore::mlxServerLogFile() {
    return subpath(logsFolder(), "mlx-server.log", Kind::file);
}
path CoreStore::imageLogFile() {
    return subpath(logsFolder(), "image.log", Kind::file);
}

// The environment "mlx" gives logs/python-mlx-install.log, so each environment has a log of its
// own.
path CoreStore::pythonInstallLogFile(std::string_view environment) {
    return subpath(logsFolder(), "python-" + std::string(environment) + "-install.log", Kind::file);
}

// A sibling of ollamaBinFolder(), not a folder inside it, so filling or deleting it leaves the
// installed files alone.
path CoreStore::ollamaStagingFolder(std::string_view version) {
    return subpath(ollamaFolder(), "bin-" + std::string(version), Kind::folder);
}

path CoreStore::venvFolder(std::string_view environment) {
    return subpath(venvsFolder(), environment, Kind::folder);
}

// Lies beside the environment's folder, not in it. Deleting that folder therefore leaves this file
// behind, and code that removes an environment has to deal with both.
path CoreStore::venvReadyFile(std::string_view environment) {
    return subpath(venvsFolder(), std::string(environment) + ".ready", Kind::file);
}

// Also outside the environment's folder, so the lock file stays in place while that folder is
// deleted or rebuilt.
path CoreStore::venvLockFile(std::string_view environment) {
    return subpath(venvsFolder(), "." + std::string(environment) + ".lock", Kind::file);
}

// Flattening the id keeps every model directly under models/; with its slash, "org/model" would
// become two nested levels.
path CoreStore::modelFolder(std::string_view repoID) {
    return subpath(modelsFolder(), repoFolderName(repoID), Kind::folder);
}

// Uses the same flattened name as modelFolder(), so folder and lock stay paired: "org/model" gives
// ".org--model.lock".
path CoreStore::modelLockFile(std::string_view repoID) {
    return subpath(modelsFolder(), "." + repoFolderName(repoID) + ".lock", Kind::file);
}

path CoreStore::toolWrapper(std::string_view toolID) {
    return subpath(toolsBinFolder(), "quarn-" + std::string(toolID), Kind::file);
}

// One way only: "a/b" and "a--b" both give "a--b", so the id cannot be recovered from a folder
// name.
std::string CoreStore::repoFolderName(std::string_view repoID) {
    std::string name;
    // Only a starting size, since each slash makes the name one byte longer than the id.
    name.reserve(repoID.size());
    for (char c : repoID) {
        if (c == '/') {
            name += "--";
        } else {
            name += c;
        }
    }
    return name;
}

} // namespace quarn
