/*
 * Holds the known state of each resource, gives resources their display titles and settings links,
 * and re-reads the machine's state in a refresh. The refresh runs as a task: it migrates older
 * model folders, looks for the server, starts it and lists its models, then checks each resource
 * the catalog's scenarios need. The slow parts stay on the task's thread, while reads and writes
 * of the shared fields go through onMain, which waits for each job. The order matters, because the
 * server and model steps come before the status checks that end the refresh.
 */
#include "VelCore/Prepare/Preparer.h"

#include <vector>

#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Migration/CoreMigration.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/CancelToken.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Samples/AudioScriptRenderer.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Samples/ScanSetBuilder.h"
#include "VelCore/Voice/VoiceEngineChoice.h"

namespace vel {

namespace {

// The separator is skipped while the result is still empty, so empty lines at the front leave no
// trace: "", "a", "b" gives "a; b" with "; ".
std::string joinedLines(const std::vector<std::string>& lines, std::string_view separator) {
    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) joined += separator;
        joined += line;
    }
    return joined;
}

} // namespace

Preparer::Preparer(std::shared_ptr<const Catalog> catalog, std::shared_ptr<StateStore> store,
                   std::shared_ptr<quarn::OllamaRuntime> runtime, std::shared_ptr<EngineHub> hub,
                   quarn::MainQueue& queue, PreparerOptions options)
    : memoryBytes(VoiceEngineChoice::physicalMemory()), catalog_(std::move(catalog)),
      store_(std::move(store)), runtime_(std::move(runtime)), hub_(std::move(hub)), queue_(queue),
      options_(std::move(options)), statuses_({}, queue), installedModels_({}, queue), busy_(false, queue),
      cancelled_(false, queue), making_(std::nullopt, queue) {
    if (!options_.samples) {
        // The factory borrows its renderer and scan builder; one holder keeps all three alive together.
        struct Helpers {
            // The factory points at its two siblings, so it is declared last: members are built in
            // this order and destroyed in reverse.
            AudioScriptRenderer recordings;
            ScanSetDrawer scans;
            SampleFactory factory{&recordings, &scans};
        };
        auto helpers = std::make_shared<Helpers>();
        // This aliasing pointer refers to the factory but shares ownership of the whole holder,
        // which therefore lives as long as any copy of it.
        options_.samples = std::shared_ptr<const SampleFactory>(helpers, &helpers->factory);
    }
}

ResourceStatus Preparer::status(const ResourceID& id) const {
    auto all = statuses_.get();
    auto found = all.find(id);
    return found == all.end() ? ResourceStatus::missing() : found->second;
}

// Copies the map, changes one entry and writes the whole map back. Two threads doing this at once
// would lose an entry, so calls belong on the main thread.
void Preparer::setStatus(const ResourceID& id, ResourceStatus status) {
    auto all = statuses_.get();
    all.insert_or_assign(id, std::move(status));
    statuses_.setIfChanged(std::move(all));
}

void Preparer::setLog(Log log) {
    log_ = std::move(log);
}

void Preparer::log(const std::string& line) {
    // The job holds only a weak reference, so a waiting line does not keep the preparer alive.
    // `log_` is read when the job runs, not when it is posted.
    queue_.post([weak = weak_from_this(), line] {
        if (auto self = weak.lock(); self && self->log_) self->log_(line);
    });
}

quarn::ModelPlan Preparer::plan() const {
    return hub_->plan();
}

// The comparison is strict: a machine with exactly `smallVoiceBelow` bytes gets the larger model.
// The qwenTTS title repeats this test and must change with it.
VoiceModel Preparer::qwenVoice() const {
    return memoryBytes < smallVoiceBelow ? VoiceModel::qttsSmall : VoiceModel::qtts;
}

std::string Preparer::title(const ResourceID& id) const {
    const std::string& payload = id.payload();
    switch (id.kind()) {
    case ResourceID::Kind::model: {
        // An id the catalog does not know is shown by its raw payload; samples, indexes and
        // judging sets do the same.
        auto model = catalog_->models.model(payload);
        return (model ? model->title : payload) + " 모델";
    }
    case ResourceID::Kind::voice: {
        std::string language = firstGraphemes(payload, 2);
        // Two characters cut off any script part, so "zh" is widened again before the name lookup.
        if (language == "zh") language = "zh-Hans";
        return quarn::Translator::languageName(language) + " 목소리";
    }
    case ResourceID::Kind::translation:
        return quarn::Translator::languageName(payload) + " 번역";
    case ResourceID::Kind::samples: {
        auto set = catalog_->sampleSet(payload);
        return "샘플: " + (set ? set->title : payload);
    }
    case ResourceID::Kind::index: {
        auto corpus = catalog_->corpora.find(payload);
        return "검색 색인: " + (corpus != catalog_->corpora.end() ? corpus->second.title : payload);
    }
    case ResourceID::Kind::judge: {
        auto set = catalog_->sampleSet(payload);
        return "판정 준비: " + (set ? set->title : payload);
    }
    case ResourceID::Kind::ollama:
        return "Ollama " + std::string(quarn::OllamaPin::version) + " (로컬 모델 실행기)";
    case ResourceID::Kind::appleIntelligence:
        return "Apple Intelligence";
    case ResourceID::Kind::speech:
        return "한국어 음성 인식";
    case ResourceID::Kind::image:
        return "그림 생성 도구";
    case ResourceID::Kind::drama3:
        // The credit goes with the voice only where it runs.
        return quarn::PlatformEngines::mlxRuns() ? "Drama 3 목소리 (Built with Fish Audio)" : "Drama 3 목소리";
    case ResourceID::Kind::asr:
        return "Qwen3-ASR 받아쓰기";
    case ResourceID::Kind::qwenTTS:
        return memoryBytes < smallVoiceBelow ? "Qwen3-TTS 0.6B 목소리" : "Qwen3-TTS 1.7B 목소리";
    }
    // The switch has no default; a kind without a case ends here with the id's own description.
    return id.description();
}

std::optional<std::string> Preparer::settingsLink(const ResourceID& id) {
    switch (id.kind()) {
    case ResourceID::Kind::voice:
        return "x-apple.systempreferences:com.apple.Accessibility-Settings.extension?SpokenContent";
    case ResourceID::Kind::appleIntelligence:
        return "x-apple.systempreferences:com.apple.Siri-Settings.extension";
    default:
        return std::nullopt;
    }
}

quarn::Task<void> Preparer::refresh() {
    // The task owns a strong reference, so the preparer lives until the body ends. It must already
    // be held by a shared_ptr, or shared_from_this() throws.
    return quarn::spawn([self = shared_from_this()] { self->refreshBody(); });
}

void Preparer::refreshBody() {
    auto report = quarn::CoreMigration::run(quarn::CoreMigrationApp::dravik(AppPaths::root()),
                                            quarn::CoreStore::root());
    // Migration errors are only logged; the refresh goes on with whatever is in place.
    if (!report.errors.empty()) log("공용 저장소로 옮기기: " + joinedLines(report.errors, "; "));

    const bool installed = quarn::OllamaRuntime::installedVersion();
    onMain([&] {
        setStatus(ResourceID::ollama(), installed ? ResourceStatus::ready() : ResourceStatus::missing());
    });
    if (installed) {
        try {
            // Only the call to start() runs on the main queue; its result is awaited on this
            // thread, so the main queue is not held up by a slow start.
            onMain([&] { return runtime_->start(); }).get();
        } catch (const quarn::CancellationError&) {
            // Caught ahead of the general handler, so a cancelled refresh stops here instead of
            // going on to the listing.
            throw;
        } catch (const std::exception&) {
            // A server that will not start leaves the models as last read.
        }
    }

    // Asked separately from `installed`, since start() may have failed above and a running server
    // is listed either way.
    if (onMain([&] { return runtime_->isRunning(); })) {
        // Stays empty when the listing fails, which differs from an empty set: a server without
        // models clears the stored names, a failed listing keeps them.
        std::optional<std::set<std::string>> names;
        try {
            std::set<std::string> listed;
            for (const auto& model : hub_->client().models(quarn::CancelToken::current()))
                listed.insert(model.name);
            names = std::move(listed);
        } catch (const quarn::CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // A listing that fails or does not decode leaves the models as they were.
        }
        if (names) {
            onMain([&] { installedModels_.setIfChanged(std::move(*names)); });
            onMain([&] { return hub_->refreshRunners(); }).get();
        }
    }

    std::set<ResourceID> needed = onMain([&] { return neededResources(catalog_->scenarios); });
    for (const auto& id : needed) {
        // Cancelling between two resources keeps the statuses already stored.
        quarn::CancelToken::current().throwIfCancelled();
        // Read right before the check: a preparation that started meanwhile keeps its entry.
        onMain([&] {
            // Check and write share one main-queue job, so no other job there can mark the
            // resource as working in between. Using one job per resource lets other main-thread
            // work run between checks.
            if (status(id).isWorking()) return;
            setStatus(id, currentStatus(id));
        });
    }
}

} // namespace vel
