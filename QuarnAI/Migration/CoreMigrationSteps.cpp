/*
 * Moves what two applications keep in their own folders into the shared core folder, then clears
 * away the old folders. Each application has its own entry point, and both record what happened in
 * the Work they are given. In migrateDravik the order matters: interpreters move first, then the
 * Python environment that refers to them is moved, has its paths rewritten, and is tested by
 * really importing its modules. Leftovers are removed only after everything worth keeping has been
 * taken out of them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "QuarnAI/Migration/CoreMigration.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnAI/Python/PythonPin.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/PosixIO.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// Environment scripts larger than this are not rewritten.
constexpr size_t kMaxScriptBytes = 999'999;

using ReplacementPairs = std::vector<std::pair<std::string, std::string>>;

// Applies the pairs in order, each to the result of the one before. The search resumes behind the
// inserted text, so a replacement that contains its own pattern still ends: with "/a" to "/a/b",
// "/a/x" becomes "/a/b/x" once.
std::string replacingPairs(std::string text, const ReplacementPairs& pairs) {
    for (const auto& [from, to] : pairs) {
        // An empty pattern is found at every position, so the loop below would never finish.
        if (from.empty()) continue;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// A path that cannot be examined counts as absent instead of throwing. Links are followed, so a
// dangling link is absent too.
bool pathExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Rewrites a script in place (its permissions kept), since other programs may hold links to it.
void rewriteScript(const fs::path& script, const ReplacementPairs& pairs) {
    std::error_code error;
    // The status is that of the entry itself, so a link is turned away here; O_NOFOLLOW at the
    // open below refuses one that appears in the meantime.
    auto status = fs::symlink_status(script, error);
    if (error || !fs::is_regular_file(status)) return;
    auto bytes = readRegularFileIfPossible(script, kMaxScriptBytes);
    // Only text scripts with an interpreter line are touched. Replacing a path inside a compiled
    // program would shift the bytes behind it.
    if (!bytes || !bytes->starts_with("#!") || !Unicode::isValidUTF8(*bytes)) return;
    auto text = replacingPairs(*bytes, pairs);
    if (text == *bytes) return;
    auto permissions = fs::perms::unknown;
    permissions = status.permissions();
    if (permissions == fs::perms::unknown) permissions = static_cast<fs::perms>(0755);
    int fd = ::open(script.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    writeAll(fd, text);
    ::close(fd);
    fs::permissions(script, permissions, fs::perm_options::replace, error);
}

// A link's target cannot be edited, so the link is removed and made anew, but only when its text
// changes. A relative target such as "python3" contains neither old path and stays as it is.
void relinkScriptLink(const fs::path& link, const ReplacementPairs& pairs) {
    std::error_code error;
    auto target = fs::read_symlink(link, error);
    if (error) return;
    auto changed = replacingPairs(target.string(), pairs);
    if (changed == target.string()) return;
    fs::remove(link, error);
    if (error) return;
    fs::create_symlink(changed, link, error);
}

} // namespace

// Call this after the move, with `environment` as the new place: the files are edited there, while
// their text still names `oldFolder`. A first line "#!/old/venv/bin/python" becomes
// "#!/new/venv/bin/python". Links that lead to a moved interpreter are covered by the second pair.
void CoreMigration::relinkEnvironment(const fs::path& environment, const fs::path& oldFolder,
                                      const std::optional<InterpreterMove>& interpreter) {
    ReplacementPairs pairs{{oldFolder.string(), environment.string()}};
    if (interpreter) pairs.emplace_back(interpreter->first.string(), interpreter->second.string());

    auto config = environment / "pyvenv.cfg";
    if (auto text = readRegularFileIfPossible(config, FileLimit::small);
        text && Unicode::isValidUTF8(*text)) {
        auto changed = replacingPairs(*text, pairs);
        if (changed != *text) {
            try {
                writeAtomically(config, changed);
            } catch (const std::exception&) {
                // The environment is tested next; one that does not run is built again.
            }
        }
    }

    std::error_code error;
    // The entries are gathered before the first change, since relinking removes and creates
    // entries in this very folder, and a running iterator may or may not show those.
    std::vector<fs::path> entries;
    fs::directory_iterator bin(environment / "bin", error);
    for (auto end = fs::directory_iterator(); !error && bin != end; bin.increment(error))
        entries.push_back(bin->path());
    for (const auto& entry : entries) {
        std::error_code statusError;
        // The link itself must be examined: following it would treat a linked Python as a script,
        // and its target would never be adjusted.
        if (fs::is_symlink(fs::symlink_status(entry, statusError))) {
            relinkScriptLink(entry, pairs);
        } else {
            rewriteScript(entry, pairs);
        }
    }
}

// The environment's Python imports the modules: with the tools' environment, no input, and a time limit,
// since the migration lock that sibling applications wait for is held meanwhile.
bool CoreMigration::environmentRuns(const fs::path& environment, const std::vector<std::string>& modules,
                                    std::chrono::duration<double> limit) {
    auto python = environment / "bin" / "python";
    std::error_code error;
    // This check follows links, so a `python` whose interpreter is gone fails here without a
    // process being started.
    if (!fs::is_regular_file(python, error) || ::access(python.c_str(), X_OK) != 0) return false;
    std::string imports = "import ";
    // {"mflux", "PIL"} gives "import mflux, PIL".
    for (size_t index = 0; index < modules.size(); ++index)
        imports += (index ? ", " : "") + modules[index];
    ChildProcess::Options options;
    options.environment = PythonRuntime::environment();
    options.collectOutput = false;
    try {
        auto result =
            ChildProcess::run(python, {"-c", imports}, options, nullptr, CancelToken::current().child(limit));
        return result.status == 0;
    } catch (...) {
        return false;
    }
}

void CoreMigration::migrateDravik(const fs::path& appRoot, const fs::path& core, Work& work) {
    auto oldOllama = appRoot / "ollama";
    auto ollama = core / "ollama";
    // Has to come before the removal of the same old folder further down.
    mergeFolder(oldOllama / "models", ollama / "models", work);

    auto oldBin = oldOllama / "bin";
    if (pathExists(oldBin)) {
        auto version = readRegularFileIfPossible(oldBin / ".version", FileLimit::tiny).value_or("");
        // The comparison is exact, so a trailing line break in the marker would count as another
        // version. A missing marker reads as empty text.
        if (version == OllamaPin::version) {
            if (pathExists(ollama / "bin" / OllamaPin::executablePath)) {
                removeItem(oldBin, work);
            } else {
                moveItem(oldBin, ollama / "bin", work);
            }
        } else {
            removeItem(oldBin, work);
        }
    }
    moveUnlessPresent(oldOllama / "home", ollama / "home", work);
    removeItem(oldOllama / "download", work);
    removeItem(oldOllama / "serve.pid", work);
    removeItem(oldOllama / "models", work);
    removeIfEmpty(oldOllama);

    auto image = appRoot / "image";
    moveModelFolders(image / "models", core / "models", ".complete", work);
    moveUnlessPresent(image / "tools" / ("uv-" + std::string(PythonPin::uvVersion)),
                      core / "python" / "uv" / PythonPin::uvVersion, work);

    std::optional<InterpreterMove> interpreter;
    std::error_code error;
    std::vector<std::string> names;
    // Names are collected first because the loop below moves and removes entries of this folder.
    // If the folder does not exist, `error` is set and the list stays empty.
    fs::directory_iterator pythons(image / "python", error);
    for (auto end = fs::directory_iterator(); !error && pythons != end; pythons.increment(error))
        names.push_back(pythons->path().filename().string());
    for (const auto& name : names) {
        if (!name.starts_with("cpython-")) continue;
        auto source = image / "python" / name;
        auto target = core / "python" / "interpreters" / name;
        if (!pathExists(source)) continue;
        if (pathExists(target)) {
            removeItem(source, work);
            work.report.skipped.push_back(target.string());
        } else if (moveItem(source, target, work)) {
            // Remembered for relinkEnvironment, which turns the environment's references from the
            // old interpreter path to the new one.
            interpreter = InterpreterMove{source, target};
        }
    }

    auto oldVenv = image / "venv";
    auto venv = core / "python" / "venvs" / rawValue(PythonEnvironment::mflux);
    // The move stands last in the condition, so it happens only when the old environment was
    // marked ready and no new one is in the way.
    if (pathExists(image / "venv.ready") && pathExists(oldVenv) && !pathExists(venv) &&
        moveItem(oldVenv, venv, work, true)) {
        relinkEnvironment(venv, oldVenv, interpreter);
        if (environmentRuns(venv, {"mflux", "PIL"})) {
            try {
                // The ready marker is written only after the import test has passed.
                writeAtomically(core / "python" / "venvs" /
                                    (std::string(rawValue(PythonEnvironment::mflux)) + ".ready"),
                                PythonRuntime::stamp(PythonEnvironment::mflux));
            } catch (const std::exception&) {
                // Without the marker the runtime builds the environment again when it is needed.
            }
        } else {
            work.report.errors.push_back(mfluxFailure);
            removeItem(venv, work);
        }
    }

    // These folders are the sources of the moves above, so they may be cleared only now.
    for (const char* name : {"venv", "venv.ready", "python", "tools", "hf", "tmp", "cache", "models"}) {
        // The marker stays with an environment that could not move.
        if (std::string_view(name) == "venv.ready" && work.holdsLeftBehind(oldVenv)) continue;
        removeItem(image / name, work);
    }
    removeIfEmpty(image);
}

// The user's own Ollama models are cloned, and nothing here removes them; the application's own
// folders are moved or removed.
void CoreMigration::migrateQuarnAgent(const fs::path& appRoot, const fs::path& userOllamaModels,
                                      const fs::path& core, Work& work) {
    cloneModels(userOllamaModels, core / "ollama" / "models", work);
    removeItem(appRoot / "ollama", work);
    // Both kinds land side by side in one folder: models/mlx/a and models/media/a have the same
    // target, models/a in the core.
    for (const char* kind : {"mlx", "media"}) {
        auto folder = appRoot / "models" / kind;
        std::error_code error;
        std::vector<std::string> names;
        fs::directory_iterator entries(folder, error);
        for (auto end = fs::directory_iterator(); !error && entries != end; entries.increment(error))
            names.push_back(entries->path().filename().string());
        for (const auto& name : names) {
            if (name.starts_with(".")) continue;
            auto source = folder / name;
            auto target = core / "models" / name;
            if (moveModelFolder(source, target, ".quarnagent-complete", work))
                work.report.movedModelFolders[source.string()] = target.string();
        }
        removeIfEmpty(folder);
    }
    // Can only succeed after both kinds have been dealt with, since their folders lie inside this
    // one.
    removeIfEmpty(appRoot / "models");
    removeItem(appRoot / "mlx", work);
    removeItem(appRoot / "media", work);
}

} // namespace quarn
