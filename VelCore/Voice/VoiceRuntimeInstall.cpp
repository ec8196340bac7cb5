#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <system_error>

#include "QuarnAI/Models/FreeSpace.h"
#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnAI/Models/ModelStore.h"
#include "QuarnAI/Python/PythonPin.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/VoicePin.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel {

namespace {

namespace fs = std::filesystem;
using quarn::HuggingFace::RepoFile;

// What the environment, beside the model's own bytes, needs room for while it installs.
constexpr int64_t installHeadroom = 500000000;

// A venv's python is a link to the managed interpreter, so links are followed.
bool isRunnableProgram(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

bool installEntryExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

// Paths handed to programs: no trailing separator.
std::string commandPath(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Markers are empty files; one that cannot be made only means the stage runs again next time.
void touchMarker(const fs::path& marker) {
    std::error_code error;
    if (installEntryExists(marker)) return;
    quarn::createFolders(marker.parent_path(), 0700, error);
    std::FILE* file = std::fopen(marker.c_str(), "wx");
    if (file) std::fclose(file);
}

// A listed path made fit for a message: valid UTF-8 without control characters.
std::string shownListedPath(std::string_view path) {
    std::string text = quarn::Unicode::repairUTF8(path);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

int64_t installSum(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<int64_t>::max();
    return sum;
}

void installUV(const VoiceRuntime::Reporter& report, const quarn::CancelToken& token) {
    if (isRunnableProgram(VoiceRuntime::uvExecutable())) return;
    report(0.01, "uv 받는 중");
    auto pin = quarn::PythonPin::Settings::current();
    // A program fetched from the network runs only when its digest is known beforehand.
    quarn::PythonRuntime::requireKnownUvDigest(pin);
    const fs::path archive = VoiceRuntime::uvArchive();
    quarn::Downloader::download({pin.archiveURL, archive, pin.archiveBytes, pin.archiveDigest}, {}, token);
    const fs::path folder = VoiceRuntime::uvExecutable().parent_path();
    AppPaths::ensure(folder);
    quarn::PythonRuntime::unpackUV(archive, folder, token);
    std::error_code ignored;
    fs::remove(archive, ignored);
}

void installPython(const VoiceRuntime::Reporter& report, const fs::path& log,
                   const quarn::CancelToken& token) {
    if (installEntryExists(VoiceRuntime::venvReadyMarker())) return;
    const std::string python(VoicePin::python);
    const fs::path uv = VoiceRuntime::uvExecutable();
    report(0.03, "Python " + python + " 준비");
    VoiceRuntime::run(uv, {"python", "install", "--no-bin", python}, log, token);
    if (!isRunnableProgram(VoiceRuntime::interpreter())) {
        VoiceRuntime::run(
            uv,
            {"venv", "--python", python, "--no-python-downloads", commandPath(VoiceRuntime::venvFolder())},
            log, token);
    }
    report(0.06, "mlx-audio 설치 (수 분)");
    std::vector<std::string> command{"pip", "install", "--python", commandPath(VoiceRuntime::interpreter())};
    for (auto package : VoicePin::packages())
        command.emplace_back(package);
    VoiceRuntime::run(uv, command, log, token);
    std::error_code ignored;
    fs::remove_all(commandPath(VoiceRuntime::item("cache")), ignored);
    touchMarker(VoiceRuntime::venvReadyMarker());
}

// Every listed path is checked before anything is fetched: the listing comes from the network, and a path
// that is absolute or climbs out would put a file anywhere.
void requireSafeListing(const std::vector<RepoFile>& files) {
    for (const auto& file : files)
        quarn::ModelStore::requireSafePath(file.path);
}

void installModel(VoiceModel model, const VoiceRuntime::Reporter& report, const quarn::CancelToken& token) {
    const std::string title(model.title());
    const fs::path folder = VoiceRuntime::modelFolder(model);
    if (installEntryExists(VoiceRuntime::completeMarker(model))) {
        report(1.0, title + " 설치됨");
        return;
    }
    const std::string message = title + " 받는 중";
    report(0.1, message);
    const auto listed = VoiceRuntime::listFiles(model.repo(), model.revision(), token);
    requireSafeListing(listed);
    const auto files = quarn::HuggingFace::visibleFiles(listed);
    AppPaths::ensure(folder);
    for (const auto& file : files) {
        // A link already in the model folder must not lead a download elsewhere.
        if (!quarn::ModelStore::resolvesInside(folder, folder / file.path))
            throw quarn::QuarnError("모델 파일 경로가 모델 폴더를 벗어난다: " + shownListedPath(file.path));
    }
    VoiceRuntime::copyFromLocalSource(model, files, folder);

    int64_t total = 0;
    for (const auto& file : files)
        total = installSum(total, file.size);
    int64_t base = 0;
    for (const auto& file : files) {
        quarn::Downloader::Item item{quarn::HuggingFace::fileURL(model.repo(), file.path, model.revision()),
                                     folder / file.path, file.size, file.sha256};
        quarn::Downloader::download(item, VoiceRuntime::downloadProgress(report, message, base, total),
                                    token);
        base = installSum(base, file.size);
    }
    touchMarker(VoiceRuntime::completeMarker(model));
    report(1.0, title + " 설치됨");
}

} // namespace

void VoiceRuntime::install(VoiceModel model, const Reporter& progress, const quarn::CancelToken& token) {
    // Refused at once, before anything is fetched.
    if (!quarn::PlatformEngines::mlxRuns())
        throw quarn::QuarnError(quarn::PlatformEngines::unavailableText(model.title()));
    auto report = [&progress](double fraction, const std::string& message) {
        if (progress) progress(fraction, message);
    };
    AppPaths::ensure(item("tmp"));

    // Nothing to fetch needs no room: an installed model must not fail on a nearly full disk.
    const int64_t need = missingBytes(model);
    if (need > 0)
        quarn::Downloader::checkSpace(installSum(need, installHeadroom), quarn::FreeSpace::at(folder()));

    const fs::path log = installLog();
    installUV(report, token);
    installPython(report, log, token);
    installModel(model, report, token);
}

} // namespace vel
