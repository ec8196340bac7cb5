/*
 * Draws pictures from text, either by running the mflux generator as a sandboxed child process or
 * through a device image creator passed in as a backend. install fills the Python environment and
 * then the model folder; isReady checks both on disk, and generate refuses to start until it
 * holds. The generator's output lines feed progressStep while it runs and failureMessage once it
 * has failed. A launch is recorded through ImageToolRecord where possible, and stopOrphans later
 * ends recorded generators whose starter has died.
 */
#include "QuarnAI/ImageGen/ImageRuntime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/ImageGen/ImagePin.h"
#include "QuarnAI/ImageGen/ImageToolRecord.h"
#include "QuarnAI/Models/FreeSpace.h"
#include "QuarnAI/Models/ModelStore.h"
#include "QuarnAI/Python/PythonRuntime.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGeneratorProgram = "mflux-generate-flux2";
constexpr const char* kModelText = "FLUX.2 Klein 4B 받는 중";
constexpr const char* kInstalledText = "그림 도구 설치됨";
// The generator's last line is quoted in the message; a runaway line is cut to its end.
constexpr size_t kQuotedGeneratorCharacters = 500;

// Paths handed to the generator: no trailing separator.
std::string generatorPath(const fs::path& path) {
    std::string text = path.string();
    // The root path "/" keeps its single slash.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool isExecutableFile(const fs::path& file) {
    struct stat info {};
    // stat follows links, so a link to a program counts. The regular-file test is needed because
    // X_OK also succeeds on a folder that may be searched.
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

bool modelIsComplete() {
    std::error_code error;
    // The record itself is looked up without following links, so even a dangling link counts as
    // present. A lookup that fails reads as "not complete" instead of throwing.
    return fs::exists(fs::symlink_status(ImageRuntime::modelFolder() / ModelStore::completeFileName, error));
}

std::optional<int> decimal(std::string_view digits) {
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Refuses an empty text, a number too large for int and anything left over after the digits.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

fs::path ImageRuntime::executableURL() {
    return PythonRuntime::executable(kGeneratorProgram, PythonEnvironment::mflux);
}

fs::path ImageRuntime::modelFolder() {
    return CoreStore::modelFolder(ImagePin::modelRepo);
}

fs::path ImageRuntime::logFile() {
    return CoreStore::imageLogFile();
}

bool ImageRuntime::isReady() {
    return isExecutableFile(executableURL()) && modelIsComplete() &&
           PythonRuntime::isReady(PythonEnvironment::mflux);
}

int64_t ImageRuntime::requiredSpace(bool environmentReady, bool modelComplete) {
    // With both parts missing: 2,200,000,000 + 4,619,708,418 = 6,819,708,418, and the tenth of
    // 681,970,841 makes 7,501,679,259 bytes. With both present the result is 0.
    int64_t need = (environmentReady ? 0 : environmentBytes) + (modelComplete ? 0 : ImagePin::modelBytes);
    return need + need / 10;
}

void ImageRuntime::install(const InstallProgress& progress) {
    // Refused at once, before anything is fetched.
    if (!PlatformEngines::mlxRuns()) throw QuarnError(unavailableText());
    auto report = [&](double fraction, const std::string& text) {
        if (progress) progress(fraction, text);
    };
    bool modelComplete = modelIsComplete();
    bool environmentReady = PythonRuntime::isReady(PythonEnvironment::mflux);
    int64_t need = (environmentReady ? 0 : environmentBytes) + (modelComplete ? 0 : ImagePin::modelBytes);
    Downloader::checkSpace(need, FreeSpace::at(CoreStore::root()));

    // Asked again rather than taken from environmentReady, since another caller may have finished
    // the build in the meantime. A build that is half done shows as 0.5 × 0.2 = 0.1.
    if (!PythonRuntime::isReady(PythonEnvironment::mflux)) {
        // The environment fills the first fifth of the bar. A copy of the callback: a build this caller stops
        // waiting for still reports.
        PythonRuntime::ensure(PythonEnvironment::mflux, [progress](double fraction, const std::string& text) {
            if (progress) progress(fraction * 0.2, text);
        });
    }
    if (modelIsComplete()) {
        report(1.0, kInstalledText);
        return;
    }
    report(0.2, kModelText);
    ModelStore::ensure(std::string(ImagePin::modelRepo), std::nullopt, [&](int64_t done, int64_t total) {
        // Half of the bytes gives 0.2 + 0.4 = 0.6. The lower bound of 1 on the total keeps a total
        // of zero from dividing by zero.
        report(0.2 + static_cast<double>(done) * 0.8 / static_cast<double>(std::max<int64_t>(total, 1)),
               kModelText);
    });
    report(1.0, kInstalledText);
}

// Each flag and each value is an element of its own, so a prompt with spaces or quotes remains one
// argument.
std::vector<std::string> ImageRuntime::arguments(const ImageRequest& request) {
    return {"--model",      generatorPath(modelFolder()),
            "--base-model", std::string(ImagePin::baseModel),
            "--prompt",     request.prompt,
            "--width",      std::to_string(request.width),
            "--height",     std::to_string(request.height),
            "--steps",      std::to_string(request.steps),
            "--seed",       std::to_string(request.seed),
            "--output",     generatorPath(request.output)};
}

// For 4 steps, "50%| 2/4 [" skips "50", which no slash follows, and yields {2, 4}. After a failed
// match the scan resumes at the end of the first number, not the second, so "1/2/4 [" still finds
// "2/4 [".
std::optional<std::pair<int, int>> ImageRuntime::progressStep(std::string_view line, int steps) {
    // The first match of (\d+)/(\d+) \[ scanned by hand: lines are up to a megabyte of outside output,
    // more than a backtracking engine should be given.
    size_t index = 0;
    while (index < line.size()) {
        if (!isDigit(line[index])) {
            ++index;
            continue;
        }
        size_t firstEnd = index;
        while (firstEnd < line.size() && isDigit(line[firstEnd]))
            ++firstEnd;
        size_t secondStart = firstEnd + 1;
        size_t secondEnd = secondStart;
        while (secondEnd < line.size() && isDigit(line[secondEnd]))
            ++secondEnd;
        // The bounds test must stay first: when the digits reach the end of the line, secondEnd is
        // one past its size, and substr would throw for that position.
        bool matches = firstEnd < line.size() && line[firstEnd] == '/' && secondEnd > secondStart &&
                       line.substr(secondEnd, 2) == " [";
        if (matches) {
            auto step = decimal(line.substr(index, firstEnd - index));
            auto total = decimal(line.substr(secondStart, secondEnd - secondStart));
            // The first match settles the line: with another total, or a number that does not fit
            // an int, no later counter is tried.
            if (!step || !total || *total != steps) return std::nullopt;
            return std::pair{*step, steps};
        }
        // A later start inside the same run of digits fails the same way.
        index = firstEnd;
    }
    return std::nullopt;
}

// "a\nb\n\n" quotes "b", since empty lines never replace `last`; a line of spaces does count.
// Output without a non-empty line leaves the message ending after its colon.
std::string ImageRuntime::failureMessage(std::string_view output) {
    std::string_view last;
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        if (end > start) last = output.substr(start, end - start);
        start = end + 1;
    }
    return "그림을 그리지 못했다: " + Unicode::lastCharacters(last, kQuotedGeneratorCharacters);
}

Image ImageRuntime::generate(const ImageRequest& request, const GenerateProgress& progress,
                             const CancelToken& token) {
    // The platform first: what is on disk cannot make a tool run where it cannot.
    if (!PlatformEngines::mlxRuns()) throw QuarnError(unavailableText());
    if (!isReady()) throw QuarnError("그림 도구(FLUX)가 설치되지 않았다");
    if (request.output.has_parent_path()) createFolders(request.output.parent_path());

    auto command = ChildProcess::sandboxed(executableURL(), arguments(request));
    ChildProcess::Options options;
    options.environment = PythonRuntime::environment();
    options.logFile = logFile();
    int steps = request.steps;
    // Called for each line on the reading thread. The reference to `progress` holds because
    // generate waits for the child's exit before it returns.
    auto onLine = [&progress, steps](const std::string& line) {
        if (!progress) return;
        if (auto step = progressStep(line, steps)) progress(step->first, step->second);
    };
    // Name, executable and arguments all come from `command`, since the sandbox may put a wrapper
    // in front of the generator.
    ChildProcess child(fs::path(command.executable).filename().string(), command.executable,
                       command.arguments, options);
    // Written by the reading thread; read only after the exit, which the wait below orders.
    std::string output;
    child.start([&output, &onLine](const std::string& line) {
        if (!output.empty()) output += '\n';
        output += line;
        onLine(line);
    });
    // Recorded while it draws, so that a later start ends it should this program die first.
    std::optional<ImageToolRecord> record;
    // Failing to record does not stop the drawing. The record is then reset, so that the code
    // after the exit does not try to forget one that was not added.
    try {
        record = ImageToolRecord::launched(child.pid());
        ImageToolRecord::add(*record);
    } catch (const std::exception&) {
        record.reset();
    }
    int status;
    {
        // Cancelling acts through terminate alone: the wait itself cannot be cancelled and returns
        // through the child's exit. The inner block limits the registration, whose callback refers
        // to `child`, to the time of that wait.
        auto registration = token.onCancel([&child] { child.terminate(); });
        // A cancelled drawing is stopped and its end awaited, so nothing is left running.
        status = child.waitForExit(CancelToken::never());
    }
    if (record) {
        try {
            ImageToolRecord::forget(*record);
        } catch (const std::exception&) {
            // The record of a generator that has ended is dropped by the next change.
        }
    }
    // Must come before the status is judged, or a generator stopped by cancelling would be
    // reported as a failed drawing. It comes after forgetting the record, which would otherwise be
    // skipped. A cancellation that arrives just as the drawing succeeds still throws.
    token.throwIfCancelled();

    std::error_code error;
    // An exit status of 0 is not enough: without the file the call fails with the generator's last
    // line. A file that does not decode fails with loadImage's own error instead.
    if (status == 0 && fs::exists(request.output, error)) return OCREngine::loadImage(request.output);
    throw QuarnError(failureMessage(output));
}

std::string ImageRuntime::unavailableText() {
    return PlatformEngines::unavailableText("FLUX 그림 도구");
}

std::optional<std::string> ImageRuntime::platformUnavailable(const ImageCreatorBackend& backend) {
    // The backend is asked only where MLX does not run, so no creator is made when the answer is
    // already known.
    if (PlatformEngines::mlxRuns() || playgroundAvailable(backend)) return std::nullopt;
    return unavailableText();
}

bool ImageRuntime::playgroundAvailable(const ImageCreatorBackend& backend) {
    try {
        // The creator is made only to see whether that throws, and is dropped at once. Any
        // standard exception counts as "not available", not just ImageCreatorError.
        backend.makeCreator();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string ImageRuntime::playgroundStyle(const std::vector<std::string>& available) {
    if (std::find(available.begin(), available.end(), "illustration") != available.end())
        return "illustration";
    if (!available.empty()) return available.front();
    return "animation";
}

// Hands the error back instead of throwing it, so the caller chooses where to rethrow. Cancelling
// becomes a CancellationError rather than a QuarnError, which lets callers tell it from a failure;
// `other` falls to the general text after the switch.
std::exception_ptr ImageRuntime::playgroundFailure(const ImageCreatorError& error) {
    using Kind = ImageCreatorError::Kind;
    switch (error.kind) {
    case Kind::notSupported:
    case Kind::unavailable:
        return std::make_exception_ptr(QuarnError("이 컴퓨터에서는 Image Playground를 쓸 수 없다"));
    case Kind::creationCancelled:
        return std::make_exception_ptr(CancellationError());
    case Kind::faceInImageTooSmall:
        return std::make_exception_ptr(QuarnError("그림 속 얼굴이 너무 작다"));
    case Kind::unsupportedLanguage:
        return std::make_exception_ptr(QuarnError("Image Playground가 이 언어를 지원하지 않는다"));
    case Kind::unsupportedInputImage:
        return std::make_exception_ptr(QuarnError("Image Playground가 이 그림을 받지 않는다"));
    case Kind::backgroundCreationForbidden:
        return std::make_exception_ptr(QuarnError("앱이 앞에 있을 때만 그릴 수 있다"));
    case Kind::other:
        break;
    }
    return std::make_exception_ptr(QuarnError("Image Playground가 그림을 만들지 못했다"));
}

Image ImageRuntime::playground(const std::string& prompt, const ImageCreatorBackend& backend,
                               const CancelToken& token) {
    std::unique_ptr<ImageCreator> creator;
    std::optional<Image> image;
    // Only ImageCreatorError is translated; an exception of another type leaves as it was thrown.
    // The style is chosen from what this very creator offers.
    try {
        creator = backend.makeCreator();
        image = creator->firstImage(prompt, playgroundStyle(creator->availableStyles()), token);
    } catch (const ImageCreatorError& error) {
        std::rethrow_exception(playgroundFailure(error));
    }
    if (!image) throw QuarnError("Image Playground가 그림을 내지 않았다");
    return std::move(*image);
}

std::vector<pid_t> ImageRuntime::stopOrphans(std::chrono::milliseconds grace) {
    // Best effort: what is left running is found again at the next start.
    std::vector<pid_t> ended;
    // The try surrounds the whole loop, so the first failure ends the pass, and the pids gathered
    // until then are still returned.
    try {
        for (const auto& record : ImageToolRecord::all()) {
            // A living starter, which may be this program, still owns its generator.
            if (record.starterIsAlive()) continue;
            // Forgetting comes last: if ending the group throws, the record stays for a later
            // pass. The pid is noted before that, so a failure to update the file does not hide
            // that the group was ended.
            ProcessTable::terminateGroup(record.pid, grace, CancelToken::detached());
            ended.push_back(record.pid);
            ImageToolRecord::forget(record);
        }
    } catch (const std::exception&) {
    }
    return ended;
}

void ImageRuntime::terminateStrays() {
    // Searches by the Python folder's path, not by the records stopOrphans relies on, so a process
    // without a record can be found too.
    auto strays = ProcessTable::strays(generatorPath(CoreStore::pythonFolder()));
    ProcessTable::terminate(strays, std::chrono::milliseconds(2000), CancelToken::detached());
}

} // namespace quarn
