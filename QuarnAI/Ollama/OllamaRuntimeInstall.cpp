// The installer of the pinned release and the installation check.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/Pins.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Ollama/OllamaRuntimeCore.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/CodeSignature.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "QuarnSupport/TarArchive.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

constexpr size_t kQuotedOutput = 200;
constexpr size_t kQuotedName = 120;
constexpr double kDownloadShare = 0.85;

std::string pinnedVersion() {
    return std::string(OllamaPin::version);
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

// A member name from the archive, made fit to show: control characters replaced, length bounded.
std::string shownName(std::string_view name) {
    std::string text = Unicode::repairUTF8(name);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    std::string shown = Unicode::lastCharacters(text, kQuotedName);
    return shown.size() < text.size() ? "…" + shown : shown;
}

QuarnError unpackFailure(std::string_view output) {
    return QuarnError("Ollama를 풀지 못했다: " + Unicode::lastCharacters(output, kQuotedOutput));
}

QuarnError unsafeArchive(std::string_view name) {
    return QuarnError("Ollama 압축 파일에 설치 폴더 밖을 가리키는 항목이 있다(" + shownName(name) +
                      ") — 설치를 멈췄다");
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Takes group and world write from everything unpacked (the archive's modes, or a umask of 000, could
// leave them), so that no other local user can swap the server binary or its libraries.
void removeSharedWrite(const fs::path& folder) {
    auto strip = [](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
        mode_t shared = S_IWGRP | S_IWOTH;
        if (info.st_mode & shared) ::chmod(path.c_str(), info.st_mode & 07777 & ~shared);
    };
    strip(folder);
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        strip(entry->path());
}

// A signing team whose keys are known, whose signature may stand in for the executable's digest.
bool teamUsable(const OllamaPin::Settings& pin) {
    return pin.teamIdentifier &&
           (pin.signingKeys ? !pin.signingKeys->empty()
                            : CodeSignature::builtInTrust().contains(*pin.teamIdentifier));
}

// Nothing can install without digests (or a signing team whose keys are known): refused before anything
// is downloaded.
void requireConfiguredRelease(const OllamaPin::Settings& pin) {
    bool archiveKnown = pin.archiveDigest != OllamaPin::unknownDigest;
    bool executableKnown = pin.executableDigest != OllamaPin::unknownDigest;
    if (archiveKnown && (executableKnown || teamUsable(pin))) return;
    throw QuarnError(
        std::string("Ollama 릴리스의 SHA-256이 아직 정해지지 않아 설치할 수 없다 — 인터넷이 되는 "
                    "컴퓨터에서 ") +
        std::string(Pins::recordScript) + "로 " + std::string(Pins::file) +
        "에 기록하거나, 받아 둔 압축 파일과 그 값을 환경 변수 " + OllamaPin::archiveURLVariable + ", " +
        OllamaPin::archiveDigestVariable + ", " + OllamaPin::archiveBytesVariable + ", " +
        OllamaPin::executableDigestVariable + "에 지정하세요");
}

// An archive already on this machine is checked where it lies; it is the user's, so it is never removed.
void checkLocalArchive(const fs::path& archive, const OllamaPin::Settings& pin) {
    std::error_code error;
    if (!fs::is_regular_file(archive, error))
        throw QuarnError("Ollama 압축 파일이 없다: " + archive.string());
    auto size = fs::file_size(archive, error);
    bool matches = !error && static_cast<int64_t>(size) == pin.archiveBytes &&
                   Downloader::fileDigest(archive) == lowercased(pin.archiveDigest);
    if (!matches) throw QuarnError("Ollama 압축 파일이 고정된 릴리스와 다르다: " + archive.string());
}

// Lists first, so that nothing unsafe is ever written, then unpacks and checks where the links lead.
void unpack(const fs::path& archive, const fs::path& staging) {
    auto listing = TarArchive::list(archive);
    if (listing.status != 0) throw unpackFailure(listing.output);
    std::optional<std::string> unsafe;
    if (!listing.unreadable.empty()) {
        unsafe = listing.unreadable.front();
    } else {
        unsafe = TarArchive::firstUnsafe(listing.members);
    }
    if (unsafe) {
        removeQuietly(staging);
        throw unsafeArchive(*unsafe);
    }
    // Owners and special mode bits of the archive mean nothing here, and must not survive an unpack as root.
    auto result = ChildProcess::run(TarArchive::program, {"-xzf", archive.string(), "-C", plainPath(staging),
                                                          "--no-same-owner", "--no-same-permissions"});
    if (result.status != 0) throw unpackFailure(result.output);
    if (auto leaving = TarArchive::linkLeaving(staging)) {
        removeQuietly(staging);
        throw unsafeArchive(leaving->lexically_relative(fs::weakly_canonical(staging)).string());
    }
}

// There is no platform signature here: the executable must hash to the pinned digest, or carry a valid
// detached signature of the configured team.
// Why the executable is refused, or none when it is accepted.
std::optional<std::string> executableRefusal(const fs::path& executable, const OllamaPin::Settings& pin) {
    const std::string stopped = " — 설치를 멈췄다";
    std::error_code error;
    if (!fs::is_regular_file(executable, error))
        return "Ollama 압축 파일에 " + std::string(OllamaPin::executablePath) + "이(가) 없다" + stopped;
    try {
        if (Downloader::fileDigest(executable) == lowercased(pin.executableDigest)) return std::nullopt;
    } catch (const std::exception& failure) {
        return "Ollama 실행 파일을 읽지 못했다: " + QuarnError::describe(failure) + stopped;
    }
    const std::string differs =
        "Ollama 실행 파일(" + std::string(OllamaPin::executablePath) + ")의 SHA-256이 고정된 값과 다르다";
    if (!teamUsable(pin)) return differs + stopped;
    // The given keys vouch for the configured team only.
    auto team = pin.signingKeys
                    ? CodeSignature::teamIdentifier(executable, {{*pin.teamIdentifier, *pin.signingKeys}})
                    : CodeSignature::teamIdentifier(executable);
    if (team && *team == *pin.teamIdentifier) return std::nullopt;
    return differs + ", " + *pin.teamIdentifier + " 팀의 서명도 없다" + stopped;
}

} // namespace

fs::path OllamaRuntime::executable() {
    return CoreStore::ollamaExecutable();
}

bool OllamaRuntime::installedVersion() {
    auto program = executable();
    std::error_code error;
    if (!fs::is_regular_file(program, error) || ::access(program.c_str(), X_OK) != 0) return false;
    return readRegularFileIfPossible(CoreStore::ollamaVersionFile(), FileLimit::tiny) == OllamaPin::version;
}

void OllamaRuntime::install(const InstallProgress& progress, const InstallOptions& options) {
    auto report = [&](const std::string& text, double fraction) {
        if (progress) progress(text, fraction);
    };
    const auto& pin = options.pin;
    const std::string version = pinnedVersion();
    requireConfiguredRelease(pin);

    auto downloads = CoreStore::ollamaDownloadFolder();
    createFolders(downloads);
    auto available =
        options.availableSpace ? options.availableSpace(downloads) : Downloader::availableSpace(downloads);
    if (available && *available < OllamaPin::requiredSpace) {
        throw Downloader::Failure(Downloader::Failure::NotEnoughSpace{OllamaPin::requiredSpace, *available});
    }

    report("Ollama " + version + " 받는 중", 0.0);
    auto local = pin.localArchive();
    fs::path archive = local ? fs::path(*local) : downloads / OllamaPin::archiveName;
    if (local) {
        checkLocalArchive(archive, pin);
        report("Ollama 받는 중", kDownloadShare);
    } else {
        Downloader::Item item{pin.archiveURL, archive, pin.archiveBytes, pin.archiveDigest};
        Downloader::download(item, [&](int64_t received, std::optional<int64_t> total) {
            double whole = static_cast<double>(total && *total > 0 ? *total : pin.archiveBytes);
            double fraction = whole > 0 ? std::clamp(static_cast<double>(received) / whole, 0.0, 1.0) : 0.0;
            report("Ollama 받는 중", fraction * kDownloadShare);
        });
    }

    report("푸는 중", 0.88);
    auto staging = CoreStore::ollamaStagingFolder(version);
    removeQuietly(staging);
    createFolders(staging);
    unpack(archive, staging);
    removeSharedWrite(staging);

    report("서명 확인", 0.94);
    if (auto refused = executableRefusal(staging / OllamaPin::executablePath, pin)) {
        removeQuietly(staging);
        throw QuarnError(*refused);
    }

    auto bin = CoreStore::ollamaBinFolder();
    removeQuietly(bin);
    fs::rename(plainPath(staging), plainPath(bin));
    writeAtomically(CoreStore::ollamaVersionFile(), version);
    if (!local) {
        std::error_code ignored;
        fs::remove(archive, ignored);
    }
    report("Ollama " + version + " 설치됨", 1.0);
}

Task<void> OllamaRuntime::install() {
    core_->requireMain();
    auto core = core_;
    if (core->installing.get()) {
        return core->spawn<void>([] { throw QuarnError("이미 설치하는 중이다"); });
    }
    const int64_t total = core->options.installer.pin.archiveBytes;
    const std::string version = pinnedVersion();
    core->installing.set(Progress{"Ollama " + version + " 내려받기", 0, total});
    return core->spawn<void>([core, total, version] {
        std::weak_ptr<Core> weak = core;
        auto progress = [weak, total](const std::string& text, double fraction) {
            auto held = weak.lock();
            if (!held) return;
            // Posted, never set here: the report reaches the field after it was made, on the main queue.
            held->queue.post([weak, text, total, fraction] {
                if (auto runtime = weak.lock()) {
                    runtime->installing.set(Progress{text, static_cast<int64_t>(fraction * total), total});
                }
            });
        };
        try {
            OllamaRuntime::install(progress, core->options.installer);
        } catch (...) {
            core->onMain([&] { core->installing.set(std::nullopt); });
            throw;
        }
        std::string line = "Ollama " + version + " 설치됨: " + CoreStore::ollamaBinFolder().string();
        core->onMain([&] {
            core->install.set(Install::managed);
            core->log(line);
            core->installing.set(std::nullopt);
        });
    });
}

} // namespace quarn
