// The state of each resource on this machine, scenario readiness and the preparation preview.
#include <cmath>
#include <system_error>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnAI/ImageGen/ImageRuntime.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnAI/Planning/OnDeviceModelProbe.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/Downloader.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Judge/JudgePrep.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Rag/RagIndex.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/StateStore.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Voice/SpeechAssets.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel {

namespace {

ResourceStatus installedOrMissing(bool installed) {
    return installed ? ResourceStatus::ready() : ResourceStatus::missing();
}

// The error_code overload keeps a failing lookup from throwing; a path that cannot be examined
// counts as absent.
bool fileExists(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

} // namespace

// Ready takes both the file on disk and a made record, stored under the id's text form, whose
// version equals the current one. A record of version "a" against a current "b" gives missing, and
// so does a deleted file whose record remains.
ResourceStatus Preparer::madeStatus(const ResourceID& id, const std::string& version,
                                    const std::filesystem::path& file) const {
    if (!fileExists(file)) return ResourceStatus::missing();
    auto made = store_->made(id.description());
    return made && made->version == version ? ResourceStatus::ready() : ResourceStatus::missing();
}

// Gives the reason this machine can never run the resource, or nothing. Nothing means only that
// the platform raises no objection; it does not mean the resource is installed. currentStatus(),
// readiness(), downloadBytes() and preview() all ask here.
std::optional<std::string> Preparer::platformUnavailable(const ResourceID& id) const {
    if (id.kind() == ResourceID::Kind::image) {
        // A backend given in the options replaces the system one. Images are settled before the
        // MLX check because their answer comes from this backend alone.
        auto backend = options_.images ? options_.images : quarn::ImageCreatorBackend::system();
        return quarn::ImageRuntime::platformUnavailable(*backend);
    }
    if (quarn::PlatformEngines::mlxRuns()) return std::nullopt;
    switch (id.kind()) {
    case ResourceID::Kind::drama3:
        return quarn::PlatformEngines::unavailableText(VoiceModel(VoiceModel::tts).title());
    case ResourceID::Kind::asr:
        return quarn::PlatformEngines::unavailableText(VoiceModel(VoiceModel::asr).title());
    case ResourceID::Kind::qwenTTS:
        return quarn::PlatformEngines::unavailableText(qwenVoice().title());
    default:
        return std::nullopt;
    }
}

// Reads the state of one resource from the machine, the catalog and the store. The platform check
// comes first, so a resource that is installed but cannot run reads as unavailable. readiness()
// and preview() do not call this; they work from the kept statuses_.
ResourceStatus Preparer::currentStatus(const ResourceID& id) const {
    const std::string& payload = id.payload();
    if (auto text = platformUnavailable(id)) return ResourceStatus::unavailable(std::move(*text));
    switch (id.kind()) {
    case ResourceID::Kind::model:
        return installedOrMissing(installedModels_.get().contains(payload));
    case ResourceID::Kind::voice:
        // With this fixed answer a hard requirement on such a voice blocks its scenario, while a
        // soft one only adds a warning.
        return ResourceStatus::unavailable("Apple 목소리는 쓰지 않습니다");
    case ResourceID::Kind::translation: {
        auto backend = options_.translation ? options_.translation : quarn::TranslationBackend::system();
        // The payload is the source language and Korean the target. A language still to be
        // downloaded sends the user to the app's screen, a route on the device is ready, and what
        // remains falls to the local model below.
        const auto route = quarn::Translator::route(payload, "ko", *backend);
        if (route == quarn::TranslationRoute::needsDownload)
            return ResourceStatus::needsApp(quarn::Translator::languageName(payload) +
                                            " 번역 언어 받기(앱 화면에서)");
        if (route == quarn::TranslationRoute::device) return ResourceStatus::ready();
        // No translator of the platform's own: the local model translates, once its server and model are
        // here; until then the row needs what they need.
        const bool modelRoute =
            quarn::OllamaRuntime::installedVersion() && installedModels_.get().contains(plan().main);
        return modelRoute ? ResourceStatus::readyInstead() : ResourceStatus::missing();
    }
    case ResourceID::Kind::samples: {
        auto set = catalog_->sampleSet(payload);
        if (!set) return ResourceStatus::unavailable("샘플 정의 없음");
        // Recordings are spoken by the neural voice: where it cannot run, they cannot be made either.
        if (set->kind == SampleSet::Kind::audio) {
            // The speaker is the voice planned for this machine's memory. Only its ability to run
            // is asked here: a voice that could run but is not installed leaves the samples
            // missing rather than unavailable.
            const ResourceID speaker = VoiceEngineChoice::plannedModel(memoryBytes) == VoiceModel::tts
                                           ? ResourceID::drama3()
                                           : ResourceID::qwenTTS();
            if (auto text = platformUnavailable(speaker))
                return ResourceStatus::unavailable(std::move(*text));
        }
        // The version is computed anew from the set and the catalog on each read, so samples
        // recorded under another version turn missing by themselves.
        return madeStatus(id, options_.samples->version(*set, *catalog_),
                          SampleFactory::folder(payload) / "manifest.json");
    }
    case ResourceID::Kind::index: {
        auto corpus = catalog_->corpora.find(payload);
        if (corpus == catalog_->corpora.end()) return ResourceStatus::unavailable("코퍼스 없음");
        // The embedding model takes part in the version along with the corpus, as an index is
        // usable only with the model that embedded it.
        return madeStatus(id, RagIndex::version(corpus->second, plan().embed), AppPaths::indexFile(payload));
    }
    case ResourceID::Kind::judge: {
        auto set = catalog_->sampleSet(payload);
        if (!set) return ResourceStatus::unavailable("판정 세트 없음");
        // The version also takes in the careful model and the plan's second model, so the record
        // is compared with the models now chosen.
        return madeStatus(id, JudgePrep::version(*set, *catalog_, hub_->carefulModel(), plan().second),
                          SampleFactory::folder(payload) / JudgePrep::fileName);
    }
    case ResourceID::Kind::ollama:
        return installedOrMissing(quarn::OllamaRuntime::installedVersion());
    case ResourceID::Kind::appleIntelligence: {
        const auto& probe = options_.onDevice ? *options_.onDevice : quarn::OnDeviceModelProbe::system();
        auto state = quarn::MacProfile::AppleIntelligence::current("ko_KR", probe);
        using Case = quarn::MacProfile::AppleIntelligence::Case;
        switch (state.state) {
        case Case::off:
            return ResourceStatus::needsUser("Apple Intelligence " + state.payload);
        case Case::unsupported:
            return ResourceStatus::unavailable("Apple Intelligence — " + state.payload);
        case Case::available:
            return ResourceStatus::ready();
        case Case::notReady:
            return ResourceStatus::needsUser("Apple Intelligence 모델을 준비하는 중");
        }
        // Reached only by a state outside the four cases above, each of which returns.
        return ResourceStatus::unavailable("Apple Intelligence — " + state.payload);
    }
    case ResourceID::Kind::speech: {
        // A recognizer without Korean can never be prepared: the resource is unavailable, so preparation
        // skips it and readiness blocks or warns by the requirement's hardness.
        auto backend = options_.speech ? options_.speech : quarn::SpeechBackend::system();
        if (!SpeechAssets::locale(backend))
            return ResourceStatus::unavailable(SpeechAssets::unsupportedText());
        return installedOrMissing(SpeechAssets::isInstalled(backend));
    }
    case ResourceID::Kind::image: {
        // A ready image runtime is enough by itself; the backend is asked for its playground only
        // when the runtime is not ready.
        if (quarn::ImageRuntime::isReady()) return ResourceStatus::ready();
        auto backend = options_.images ? options_.images : quarn::ImageCreatorBackend::system();
        return installedOrMissing(quarn::ImageRuntime::playgroundAvailable(*backend));
    }
    case ResourceID::Kind::drama3:
        return installedOrMissing(VoiceRuntime::isInstalled(VoiceModel::tts));
    case ResourceID::Kind::asr:
        return installedOrMissing(VoiceRuntime::isInstalled(VoiceModel::asr));
    case ResourceID::Kind::qwenTTS:
        return installedOrMissing(VoiceRuntime::isInstalled(qwenVoice()));
    }
    return ResourceStatus::missing();
}

// Folds the requirements into one answer. An unavailable hard requirement wins over everything,
// then a running step, then hard requirements still to prepare; otherwise the scenario is ready
// with the warnings gathered. Warnings are dropped in the other outcomes.
ScenarioReadiness Preparer::readiness(const Scenario& scenario) const {
    const auto requirements = this->requirements(scenario);
    if (requirements.empty()) return ScenarioReadiness::ready();
    // A local copy, so that all requirements are judged against the same state even if a
    // preparation step changes the kept statuses meanwhile.
    const auto statuses = statuses_.get();
    std::vector<std::string> warnings;
    std::vector<double> fractions;
    std::vector<ResourceID> pending;
    bool working = false;
    for (const auto& requirement : requirements) {
        auto found = statuses.find(requirement.id);
        // A resource not read yet counts as missing, unless this platform can never run it: that is known
        // at once, so a scenario that cannot run here never reads as one to prepare.
        std::optional<std::string> never;
        if (found == statuses.end()) never = platformUnavailable(requirement.id);
        const ResourceStatus status = found != statuses.end() ? found->second
                                      : never                 ? ResourceStatus::unavailable(std::move(*never))
                                                              : ResourceStatus::missing();
        switch (status.kind) {
        case ResourceStatus::Kind::working:
            fractions.push_back(status.progress);
            // A running step is pending even for a soft requirement, so the scenario reads as
            // preparing until that step ends.
            pending.push_back(requirement.id);
            working = true;
            break;
        case ResourceStatus::Kind::unavailable:
            // Returning here discards what was gathered so far: a scenario with one step running
            // and another hard requirement unavailable is blocked, not preparing.
            if (!requirement.soft) return ScenarioReadiness::blocked(status.message);
            warnings.push_back(status.message);
            break;
        case ResourceStatus::Kind::ready:
            // Finished resources weigh in the mean as 1.0, so progress covers them as well as the
            // running steps.
            fractions.push_back(1.0);
            // Served by another engine: the scenario reads "준비됨 · 대체 사용".
            if (!status.message.empty()) warnings.push_back(title(requirement.id) + ": " + status.text());
            break;
        case ResourceStatus::Kind::missing:
        case ResourceStatus::Kind::failed:
        case ResourceStatus::Kind::needsUser:
        case ResourceStatus::Kind::needsApp:
            // A soft requirement that is not ready leaves a warning and does not hold the scenario
            // back. A hard one becomes pending but adds no fraction.
            if (requirement.soft) {
                warnings.push_back(title(requirement.id) + ": " + status.text());
            } else {
                pending.push_back(requirement.id);
            }
            break;
        }
    }
    if (pending.empty()) return ScenarioReadiness::ready(std::move(warnings));
    if (working) {
        double sum = 0;
        for (double fraction : fractions)
            sum += fraction;
        // The mean runs over ready and working requirements only. One ready (1.0), one working at
        // 0.5 and one missing give 1.5 / 2 = 0.75.
        return ScenarioReadiness::preparing(fractions.empty() ? 0
                                                              : sum / static_cast<double>(fractions.size()));
    }
    return ScenarioReadiness::needsPreparation(std::move(pending));
}

// Estimates the bytes still to fetch for one resource. Zero covers what is installed, what cannot
// run here and the kinds without a download size, so it does not mean the resource is ready.
int64_t Preparer::downloadBytes(const ResourceID& id) const {
    if (platformUnavailable(id)) return 0;
    const bool environmentReady = fileExists(VoiceRuntime::venvReadyMarker());
    auto voiceBytes = [&](VoiceModel model, int64_t bytes) -> int64_t {
        // An installed model costs nothing, whatever the marker says; otherwise the environment's
        // bytes are added to the model's own until the marker file exists.
        if (VoiceRuntime::isInstalled(model)) return 0;
        return bytes + (environmentReady ? 0 : voiceEnvironmentBytes);
    };
    switch (id.kind()) {
    case ResourceID::Kind::model: {
        if (installedModels_.get().contains(id.payload())) return 0;
        auto model = catalog_->models.model(id.payload());
        // A model the catalog does not know counts as 0 bytes, yet preview() still lists it.
        return model ? model->bytes : 0;
    }
    case ResourceID::Kind::ollama:
        return quarn::OllamaRuntime::installedVersion() ? 0 : ollamaBytes;
    case ResourceID::Kind::image:
        return quarn::ImageRuntime::isReady() ? 0 : imageBytes;
    case ResourceID::Kind::drama3:
        return voiceBytes(VoiceModel::tts, drama3Bytes);
    case ResourceID::Kind::asr:
        return voiceBytes(VoiceModel::asr, asrBytes);
    case ResourceID::Kind::qwenTTS:
        return VoiceRuntime::missingBytes(qwenVoice());
    default:
        return 0;
    }
}

PreparePreview Preparer::preview(const std::vector<Scenario>& scenarios) const {
    const auto statuses = statuses_.get();
    // The set merges needs shared by several scenarios, so two scenarios using one model count its
    // bytes once. Its order is the preparation order of ResourceID, which the listed items keep.
    std::set<ResourceID> ids;
    for (const auto& scenario : scenarios) {
        // A scenario that cannot run here is never prepared, so nothing it alone needs is fetched for it.
        if (readiness(scenario).kind == ScenarioReadiness::Kind::blocked) continue;
        for (const auto& requirement : requirements(scenario)) {
            auto found = statuses.find(requirement.id);
            // Only ready resources are dropped here. Working, failed and user-action ones stay in
            // the list.
            if (found != statuses.end() && found->second.isReady()) continue;
            // What cannot run here is never fetched: no bytes, no seconds.
            if (found != statuses.end() && found->second.kind == ResourceStatus::Kind::unavailable) continue;
            // Catches a resource whose status has not been read yet, for which the two tests above
            // have nothing to go by.
            if (platformUnavailable(requirement.id)) continue;
            // A translation the local model will serve fetches nothing of its own.
            if (requirement.id.kind() == ResourceID::Kind::translation &&
                (found == statuses.end() || found->second.kind == ResourceStatus::Kind::missing))
                continue;
            ids.insert(requirement.id);
        }
    }
    PreparePreview preview;
    for (const auto& id : ids) {
        preview.items.push_back({id, title(id), downloadBytes(id)});
        preview.totalBytes += preview.items.back().bytes;
    }
    const auto folder = quarn::CoreStore::root().parent_path();
    auto space =
        options_.availableSpace ? options_.availableSpace(folder) : quarn::Downloader::availableSpace(folder);
    // Free space that cannot be determined is reported as 0.
    preview.freeBytes = space.value_or(0);
    double rate = store_->state().downloadRate.value_or(assumedDownloadRate);
    // A stored rate edited to 0 would make the estimate endless.
    if (!(rate > 0) || !std::isfinite(rate)) rate = assumedDownloadRate;
    // Transfer time plus a fixed share per item, so items of 0 bytes still take time. For example,
    // 1,000,000,000 bytes at 50,000,000 a second give 20 seconds, plus secondsPerItem for each
    // item.
    preview.estimatedSeconds = static_cast<double>(preview.totalBytes) / rate +
                               secondsPerItem * static_cast<double>(preview.items.size());
    return preview;
}

} // namespace vel
