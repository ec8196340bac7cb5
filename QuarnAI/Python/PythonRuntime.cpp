/*
 * Builds Python environments on disk by running tar and uv as child processes, and decides from
 * the files alone whether one can be used. ensure checks the platform and readiness, then hands
 * the work to a single-flight registry; its task goes through installLocked, which takes the lock
 * file and looks again before install runs. install deletes the ready marker before it touches the
 * environment folder and writes it only after the packages are in, so a build broken off midway is
 * not taken for a finished one.
 */
#include "QuarnAI/Python/PythonRuntime.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/Pins.h"
#include "QuarnAI/Core/ResourceBundle.h"
#include "QuarnAI/Models/FileLock.h"
#include "QuarnAI/Models/FreeSpace.h"
#include "QuarnAI/Python/PythonPin.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/TarArchive.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

constexpr size_t kQuotedTarOutput = 200;
// A requirements file with hashes for a large environment stays well below this.
constexpr size_t kMaxRequirementsFileBytes = 4 * 1024 * 1024;
constexpr const char* kToolsPath = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr const char* kToolsLanguage = "en_US.UTF-8";

// Paths handed to programs: no trailing separator.
std::string pythonArgumentPath(const fs::path& path) {
    std::string text = path.string();
    // The size test keeps the root: "/" stays "/", while "/a/b//" becomes "/a/b".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

struct PythonUser {
    std::string home;
    std::string name;
};

// Asks the password database first. A non-empty HOME then replaces the home found there, whereas
// USER only fills in a name the database did not give. The home ends as "/" at worst; the name can
// stay empty.
PythonUser pythonUser() {
    PythonUser user;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are
    // tested. The strings it finds lie in buffer and are copied before that goes out of scope.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (found->pw_dir) user.home = found->pw_dir;
        if (found->pw_name) user.name = found->pw_name;
    }
    if (const char* home = std::getenv("HOME"); home && *home) user.home = home;
    if (user.name.empty()) {
        if (const char* name = std::getenv("USER"); name && *name) user.name = name;
    }
    if (user.home.empty()) user.home = "/";
    return user;
}

// An executable regular file, links followed: a dangling link is not one.
bool isRunnableFile(const fs::path& file) {
    struct stat info {};
    // The S_ISREG test matters because access also grants X_OK on a folder, where it means
    // permission to search.
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

// A link standing for a folder is removed itself, never what it points to.
void removeEntryQuietly(const fs::path& path) {
    std::error_code ignored;
    // The trailing separator has to go first: "link/" names the folder behind a link, "link" the
    // link itself.
    fs::remove_all(pythonArgumentPath(path), ignored);
}

} // namespace

// Walks the text line by line and remembers the latest line that is not empty: "a\nb\n\n" gives
// "b". The view points into the caller's text until the repaired copy is made.
std::string PythonRuntime::lastOutputLine(std::string_view output) {
    std::string_view last;
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        if (end > start) last = output.substr(start, end - start);
        // At the end of the text end equals size(), so start becomes size() + 1 and the loop
        // stops. A start equal to size() is still valid for find and yields one last empty line,
        // which is skipped.
        start = end + 1;
    }
    return Unicode::repairUTF8(last);
}

namespace {

// Names from the archive and tar's output, made fit to show: control characters other than line feeds
// replaced.
QuarnError uvUnpackFailure(std::string_view output) {
    std::string text = Unicode::lastCharacters(output, kQuotedTarOutput);
    for (char& c : text) {
        // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
        // signed, count as below 0x20 and turn Korean text into question marks.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) c = '?';
    }
    return QuarnError("uv를 풀지 못했다: " + text);
}

} // namespace

void PythonRuntime::requireKnownUvDigest(const PythonPin::Settings& pin) {
    // installUV calls this ahead of the download, so a pin without a digest fails before the
    // archive is fetched.
    if (pin.archiveDigest != PythonPin::unknownDigest) return;
    throw QuarnError(
        std::string("uv 릴리스의 SHA-256이 아직 정해지지 않아 설치할 수 없다 — 인터넷이 되는 컴퓨터에서 ") +
        std::string(Pins::recordScript) + "로 " + std::string(Pins::file) +
        "에 기록하거나, 받을 주소와 그 값을 환경 변수 " + PythonPin::archiveURLVariable + ", " +
        PythonPin::archiveDigestVariable + ", " + PythonPin::archiveBytesVariable + "에 지정하세요");
}

// Lists the archive before unpacking, so that nothing it holds lands outside the uv folder.
void PythonRuntime::unpackUV(const fs::path& archive, const fs::path& folder, const CancelToken& token) {
    auto listing = TarArchive::list(archive, token);
    if (listing.status != 0) throw uvUnpackFailure(listing.output);
    // A single unreadable entry is enough to refuse the archive; the member names are judged only
    // when there is none.
    std::optional<std::string> unsafe =
        listing.unreadable.empty() ? TarArchive::firstUnsafe(listing.members) : listing.unreadable.front();
    if (unsafe) throw uvUnpackFailure("압축 파일에 폴더 밖을 가리키는 항목이 있다: " + *unsafe);
    ChildProcess::Options options;
    // Stripping one component puts uv directly into the folder, where uvExecutable looks for it.
    // The last two options make the files belong to the current user and apply the umask, even
    // when running as root.
    auto result = ChildProcess::run(TarArchive::program,
                                    {"-xzf", archive.string(), "-C", pythonArgumentPath(folder),
                                     "--strip-components", "1", "--no-same-owner", "--no-same-permissions"},
                                    options, nullptr, token);
    // Status 0 alone does not prove success: an archive without uv at the expected depth also
    // unpacks without error.
    if (result.status != 0 || !isRunnableFile(folder / "uv")) throw uvUnpackFailure(result.output);
    // By now an executable uv is in place, so the folder must go along with the error. Otherwise
    // the next installUV would find the program and return at once.
    if (auto leaving = TarArchive::linkLeaving(folder)) {
        removeEntryQuietly(folder);
        throw uvUnpackFailure("압축 파일에 폴더 밖을 가리키는 링크가 있다: " + leaving->filename().string());
    }
}

SingleFlight<PythonEnvironment, void>& PythonRuntime::building() {
    // A function-local static is initialised once even when several threads arrive together, so
    // all callers share one registry.
    static SingleFlight<PythonEnvironment, void> registry;
    return registry;
}

void PythonRuntime::ensure(PythonEnvironment environment, Progress progress) {
    // Refused at once, before anything is fetched: the tools have no build for this machine.
    if (auto reason = platformUnavailable(environment)) throw QuarnError(*reason);
    if (isReady(environment)) return;
    // The task owns its copies because a cancelled caller may leave while the build goes on.
    // CancelToken::current() is asked inside the task, so it gives the token in force where the
    // build runs.
    building().run(environment, [environment, progress = std::move(progress)] {
        installLocked(environment, progress, CancelToken::current());
    });
}

bool PythonRuntime::isReady(PythonEnvironment environment) {
    if (!isRunnableFile(python(environment))) return false;
    // The stamp is computed afresh on each call, so a changed pin or requirements file makes an
    // existing environment count as not ready. A marker that cannot be read matches nothing.
    return readRegularFileIfPossible(readyMarker(environment), FileLimit::small) == stamp(environment);
}

// Compared byte for byte with the marker, so even a new order of the pinned lines leads to a
// rebuild.
std::string PythonRuntime::stamp(PythonEnvironment environment) {
    std::string text = "python " + std::string(PythonPin::pythonVersion) + "\n";
    for (const auto& line : pins(environment))
        text += line + "\n";
    if (auto file = requirementsFile(environment)) {
        // A requirements file that cannot be read adds no line, which gives a different stamp from
        // the one made with it.
        if (auto bytes = readRegularFileIfPossible(*file, kMaxRequirementsFileBytes))
            text += "requirements " + Downloader::hexDigest(*bytes) + "\n";
    }
    return text;
}

fs::path PythonRuntime::venvFolder(PythonEnvironment environment) {
    return CoreStore::venvFolder(rawValue(environment));
}

fs::path PythonRuntime::python(PythonEnvironment environment) {
    return venvFolder(environment) / "bin" / "python";
}

fs::path PythonRuntime::executable(const std::string& program, PythonEnvironment environment) {
    // Only the last part of the name is used, so a program given as "tools/run" still resolves to
    // bin/run in the environment.
    return venvFolder(environment) / "bin" / fs::path(program).filename();
}

fs::path PythonRuntime::readyMarker(PythonEnvironment environment) {
    return CoreStore::venvReadyFile(rawValue(environment));
}

fs::path PythonRuntime::lockFile(PythonEnvironment environment) {
    return CoreStore::venvLockFile(rawValue(environment));
}

fs::path PythonRuntime::logFile(PythonEnvironment environment) {
    return CoreStore::pythonInstallLogFile(rawValue(environment));
}

fs::path PythonRuntime::cacheFolder(PythonEnvironment environment) {
    return CoreStore::subpath(CoreStore::pythonCacheFolder(), rawValue(environment), CoreStore::Kind::folder);
}

std::optional<fs::path> PythonRuntime::requirementsFile(PythonEnvironment environment) {
    auto name = requirementsResourceName(environment);
    if (!name) return std::nullopt;
    return ResourceBundle::file(*name);
}

fs::path PythonRuntime::uvExecutable() {
    // The version is part of the path, so a new pin is installed next to the old uv instead of
    // over it.
    return CoreStore::subpath(CoreStore::uvFolder(), PythonPin::uvVersion, CoreStore::Kind::folder) / "uv";
}

int64_t PythonRuntime::requiredSpace(PythonEnvironment environment) {
    // Whole-number arithmetic: 500 bytes give 1000 + 100 = 1100, and the tenth is rounded down.
    int64_t doubled = 2 * approximateBytes(environment);
    return doubled + doubled / 10;
}

Environment PythonRuntime::environment() {
    PythonUser user = pythonUser();
    // HF_HUB_OFFLINE keeps the Hugging Face libraries to the files already under HF_HOME, so
    // models must be there before a tool starts. PYTHONNOUSERSITE keeps packages in the user's own
    // site folder from hiding the pinned ones.
    return {
        {"HOME", user.home},       {"PATH", kToolsPath},
        {"LANG", kToolsLanguage},  {"HF_HOME", pythonArgumentPath(CoreStore::hfCacheFolder())},
        {"HF_HUB_OFFLINE", "1"},   {"HF_HUB_DISABLE_TELEMETRY", "1"},
        {"PYTHONNOUSERSITE", "1"}, {"TMPDIR", pythonArgumentPath(CoreStore::tmpFolder())},
    };
}

Environment PythonRuntime::uvEnvironment(PythonEnvironment environment) {
    PythonUser user = pythonUser();
    // UV_NO_CONFIG keeps uv from reading configuration files, which could change where packages
    // come from. The cache folder named here is the one install deletes at the end.
    return {
        {"HOME", user.home},
        {"USER", user.name},
        {"LOGNAME", user.name},
        {"SHELL", "/bin/sh"},
        {"PATH", kToolsPath},
        {"LANG", kToolsLanguage},
        {"UV_PYTHON_INSTALL_DIR", pythonArgumentPath(CoreStore::interpretersFolder())},
        {"UV_CACHE_DIR", pythonArgumentPath(cacheFolder(environment))},
        {"UV_NO_CONFIG", "1"},
        {"TMPDIR", pythonArgumentPath(CoreStore::tmpFolder())},
        {"HF_HOME", pythonArgumentPath(CoreStore::hfCacheFolder())},
        {"HF_HUB_DISABLE_TELEMETRY", "1"},
    };
}

void PythonRuntime::installUV(const Progress& progress, const CancelToken& token) {
    if (isRunnableFile(uvExecutable())) return;
    if (progress) progress(0.01, "uv 받는 중");
    auto pin = PythonPin::Settings::current();
    requireKnownUvDigest(pin);
    auto folder = uvExecutable().parent_path();
    createFolders(folder);
    auto archive = CoreStore::uvFolder() / ("uv-" + std::string(PythonPin::uvVersion) + ".tar.gz");
    Downloader::download({pin.archiveURL, archive, pin.archiveBytes, pin.archiveDigest}, {}, token);
    unpackUV(archive, folder, token);
    // uv is usable at this point, so an archive that cannot be deleted is no reason to fail.
    std::error_code ignored;
    fs::remove(archive, ignored);
}

void PythonRuntime::runUV(const std::vector<std::string>& arguments, const fs::path& log,
                          PythonEnvironment environment, const CancelToken& token) {
    ChildProcess::Options options;
    options.environment = uvEnvironment(environment);
    options.logFile = log;
    auto result = ChildProcess::run(uvExecutable(), arguments, options, nullptr, token);
    if (result.status == 0) return;
    throw QuarnError("설치 명령이 실패했다: " + lastOutputLine(result.output));
}

void PythonRuntime::installLocked(PythonEnvironment environment, const Progress& progress,
                                  const CancelToken& token) {
    withFileLock(
        lockFile(environment),
        [&] {
            // The answer ensure got dates from before the wait for the lock, during which another
            // program may have completed the same environment.
            if (isReady(environment)) return;
            install(environment, progress, token);
        },
        token);
}

void PythonRuntime::install(PythonEnvironment environment, const Progress& progress,
                            const CancelToken& token) {
    auto report = [&](double fraction, const std::string& text) {
        // An empty std::function throws when called, and ensure passes one by default.
        if (progress) progress(fraction, text);
    };
    const std::string raw(rawValue(environment));
    for (const auto& folder : {CoreStore::uvFolder(), CoreStore::interpretersFolder(),
                               CoreStore::venvsFolder(), CoreStore::tmpFolder(), CoreStore::logsFolder()})
        createFolders(folder);
    Downloader::checkSpace(2 * approximateBytes(environment), FreeSpace::at(CoreStore::pythonFolder()));

    auto log = logFile(environment);
    installUV(progress, token);

    const std::string python = std::string(PythonPin::pythonVersion);
    report(0.05, "Python " + python + " 준비");
    // --no-bin keeps uv from placing a python executable in the user's bin folder; the interpreter
    // goes only to UV_PYTHON_INSTALL_DIR.
    runUV({"python", "install", "--no-bin", python}, log, environment, token);

    std::error_code ignored;
    // Needed when the marker still matches but bin/python is gone: once the venv is recreated, a
    // failing package step would otherwise leave an environment that isReady accepts without its
    // packages.
    fs::remove(readyMarker(environment), ignored);
    auto folder = venvFolder(environment);
    auto interpreter = PythonRuntime::python(environment);
    // symlink_status also sees a dangling link, which a plain exists would report as absent.
    // Whatever stands there without a runnable interpreter is cleared, so that uv can create the
    // folder anew.
    if (fs::exists(fs::symlink_status(pythonArgumentPath(folder), ignored)) && !isRunnableFile(interpreter))
        removeEntryQuietly(folder);
    // Covers both a folder that was missing and one just removed. An environment whose interpreter
    // runs is kept, and the packages are installed into it.
    if (!isRunnableFile(interpreter)) {
        // --no-python-downloads makes uv use the interpreter installed above instead of fetching
        // one itself.
        runUV({"venv", "--relocatable", "--python", python, "--no-python-downloads",
               pythonArgumentPath(folder)},
              log, environment, token);
    }

    report(0.1, raw + " 설치 (수 분)");
    std::vector<std::string> command{"pip", "install", "--python", interpreter.string()};
    // With a requirements file uv accepts only packages whose hashes are listed there, and the
    // pinned lines count only towards the stamp. Without one the lines themselves are the
    // arguments.
    if (auto requirements = requirementsFile(environment)) {
        command.insert(command.end(), {"--require-hashes", "-r", requirements->string()});
    } else {
        auto lines = pins(environment);
        command.insert(command.end(), lines.begin(), lines.end());
    }
    runUV(command, log, environment, token);

    // A failed command throws before this, so its downloads stay cached for the next attempt.
    removeEntryQuietly(cacheFolder(environment));
    // Must come after every step that can fail. isReady reads the marker without taking the lock,
    // so the atomic write matters: a reader never sees half a stamp.
    writeAtomically(readyMarker(environment), stamp(environment));
    report(1.0, raw + " 준비됨");
}

} // namespace quarn
