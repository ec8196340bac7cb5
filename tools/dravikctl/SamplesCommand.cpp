#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "Command.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/ProgramLifetime.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/AudioScriptRenderer.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Samples/ScanSet.h"
#include "VelCore/Samples/ScanSetBuilder.h"
#include "VelCore/Samples/SeededRandom.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/VoiceWorker.h"

namespace dravikctl {
namespace {

constexpr const char* samplesUsage =
    "samples rand --label L [--below N] [-n K] | samples data GENERATOR --label L --out DIR | "
    "samples scans GENERATOR --label L [--params JSON] --out DIR | "
    "samples build --catalog DIR --set ID | samples version --catalog DIR --set ID";

int samplesUsageError() {
    return usageError("usage: dravikctl " + std::string(samplesUsage));
}

std::optional<uint64_t> parseCount(const std::string& text) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// K draws from a generator seeded with the label: raw outputs in hexadecimal, or draws below N in decimal.
int printDraws(Args args) {
    const auto label = takeOption(args, "--label");
    const auto below = takeOption(args, "--below");
    const auto count = takeOption(args, "-n");
    if (!label || !args.empty()) return samplesUsageError();
    std::optional<uint64_t> bound;
    if (below) {
        bound = parseCount(*below);
        if (!bound || *bound == 0)
            return usageError("--below: a whole number of at least 1, not '" + *below + "'");
    }
    uint64_t draws = 1;
    if (count) {
        const auto parsed = parseCount(*count);
        if (!parsed || *parsed > 1000000)
            return usageError("-n: a whole number up to 1000000, not '" + *count + "'");
        draws = *parsed;
    }
    vel::SeededRandom rng(*label);
    for (uint64_t index = 0; index < draws; ++index) {
        if (index > 0) std::cout << ' ';
        if (bound) {
            std::cout << rng.next(*bound);
        } else {
            char text[24];
            std::snprintf(text, sizeof text, "0x%016" PRIX64, rng.next());
            std::cout << text;
        }
    }
    std::cout << "\n";
    return 0;
}

// One data generator's file written into a folder of the caller's choice.
int writeData(Args args) {
    const auto label = takeOption(args, "--label");
    const auto out = takeOption(args, "--out");
    if (!label || !out || args.size() != 1) return samplesUsageError();
    const std::filesystem::path folder(*out);
    quarn::createFolders(folder);
    const auto items = vel::SampleFactory::makeData(args[0], *label, folder);
    for (const auto& item : items)
        std::cout << (folder / item.file).string() << "\n";
    return 0;
}

// The pages an earlier "scans.json" in `folder` lists, so that a shorter run leaves no page of a longer
// one beside its own list. Only bare file names of plain files or links are removed, nothing else; a list
// that does not read removes nothing (the new one replaces it).
void removeEarlierPages(const std::filesystem::path& folder) {
    const auto list = folder / vel::ScanSet::fileName;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(list, error))) return;
    vel::ScanSet earlier;
    try {
        earlier = vel::ScanSet::load(list);
    } catch (const std::exception& failure) {
        std::cerr << "dravikctl: " << quarn::QuarnError::describe(failure) << " (no earlier page removed)\n";
        return;
    }
    for (const auto& page : earlier.pages) {
        const std::filesystem::path name(page.file);
        const bool bare = !page.file.empty() &&
                          page.file.find_first_of(std::string_view("/\0", 2)) == std::string::npos &&
                          page.file != "." && page.file != ".." && page.file != vel::ScanSet::fileName;
        if (!bare) continue;
        const auto status = std::filesystem::symlink_status(folder / name, error);
        if (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))
            std::filesystem::remove(folder / name, error);
    }
}

// One scan set's page images and "scans.json" drawn into a folder of the caller's choice.
int writeScans(Args args) {
    const auto label = takeOption(args, "--label");
    const auto out = takeOption(args, "--out");
    const auto paramsText = takeOption(args, "--params");
    if (!label || !out || args.size() != 1) return samplesUsageError();
    std::optional<quarn::JSONValue> params;
    if (paramsText) {
        params = quarn::JSONValue::parse(*paramsText);
        if (!params) return usageError("--params: not JSON: " + *paramsText);
    }
    const std::filesystem::path folder(*out);
    quarn::createFolders(folder);
    // Before the pages are drawn: a list that cannot be written is refused at once.
    quarn::refuseSpecialFile(folder / vel::ScanSet::fileName);
    removeEarlierPages(folder);
    for (const auto& item : vel::ScanSet::build(args[0], params, *label, folder))
        std::cout << (folder / item.file).string() << "\t" << item.title << "\n";
    std::cout << (folder / vel::ScanSet::fileName).string() << "\n";
    return 0;
}

struct CatalogSet {
    vel::Catalog catalog;
    vel::SampleSet set;
};

std::optional<CatalogSet> catalogSet(Args& args) {
    const auto folder = takeOption(args, "--catalog");
    const auto id = takeOption(args, "--set");
    if (!folder || !id || !args.empty()) return std::nullopt;
    auto catalog = vel::Catalog::load(*folder);
    auto set = catalog.sampleSet(*id);
    if (!set)
        throw quarn::QuarnError(*folder + ": 샘플 세트 " +
                                quarn::withParticle(*id, quarn::Particle::subject) + " 카탈로그에 없다");
    return CatalogSet{std::move(catalog), std::move(*set)};
}

// Recordings speak through a voice worker of this command, on a real main queue, with the catalog's
// reference voices; the worker is stopped and the shared one put back at the end.
class RecordingVoice {
  public:
    explicit RecordingVoice(const std::filesystem::path& catalog)
        : queue_(std::make_shared<quarn::ThreadMainQueue>()), lifetime_(queue_) {
        vel::NeuralVoice::setCatalogRoot(std::filesystem::absolute(catalog));
        vel::NeuralVoice::setWorker(worker_.get(), queue_.get());
    }
    ~RecordingVoice() {
        vel::NeuralVoice::setWorker(nullptr);
        worker_.reset();
    }
    RecordingVoice(const RecordingVoice&) = delete;
    RecordingVoice& operator=(const RecordingVoice&) = delete;

  private:
    std::shared_ptr<quarn::ThreadMainQueue> queue_;
    quarn::ProgramLifetime lifetime_;
    std::unique_ptr<vel::VoiceWorker> worker_ = std::make_unique<vel::VoiceWorker>(*queue_);
};

// Builds a set into the data folder (DRAVIK_HOME), printing the progress to standard error and the set
// folder to standard output. Recording sets are spoken by the voice runtime there.
int buildSet(Args args) {
    auto found = catalogSet(args);
    if (!found) return samplesUsageError();
    vel::ScanSetDrawer scans;
    vel::AudioScriptRenderer recordings;
    std::optional<RecordingVoice> voice;
    if (found->set.kind == vel::SampleSet::Kind::audio) voice.emplace(found->catalog.root());
    const vel::SampleFactory factory(&recordings, &scans);
    factory.make(found->set, found->catalog, [](const std::string& message, double fraction) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3.0f%% ", fraction * 100);
        std::cerr << percent << message << "\n";
    });
    std::cout << vel::SampleFactory::folder(found->set.id).string() << "\n";
    return 0;
}

int printVersion(Args args) {
    auto found = catalogSet(args);
    if (!found) return samplesUsageError();
    vel::AudioScriptRenderer recordings;
    std::cout << vel::SampleFactory(&recordings).version(found->set, found->catalog) << "\n";
    return 0;
}

int samples(const Args& args) {
    if (args.empty()) return samplesUsageError();
    const Args rest(args.begin() + 1, args.end());
    if (args[0] == "rand") return printDraws(rest);
    if (args[0] == "data") return writeData(rest);
    if (args[0] == "scans") return writeScans(rest);
    if (args[0] == "build") return buildSet(rest);
    if (args[0] == "version") return printVersion(rest);
    return samplesUsageError();
}

Registration samplesRegistration(
    {"samples", samplesUsage,
     "rand: draws of the seeded generator (raw in hexadecimal, or below N); data: one data generator's file; "
     "scans: one scan set's page images and scans.json (params as in the catalog); "
     "build: a catalog's sample set into the data folder (DRAVIK_HOME); a recording set needs the neural "
     "voice, "
     "an MLX engine this platform does not have, and is refused unless the stand-ins declare it present "
     "(QUARN_STAND_IN_MLX=1 in a build with the test hooks); version: a set's version key (for recordings, "
     "with "
     "the voice engine that would speak)",
     samples});

} // namespace
} // namespace dravikctl
