// What a scenario needs: requirements, text models, voice models, models kept loaded.
#include <algorithm>

#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel {

namespace {

// The list of a scenario's requirements as it is built: each id once, hard as soon as one addition is hard.
class RequirementList {
  public:
    void add(ResourceID id, bool soft = false) {
        for (auto& requirement : list_) {
            if (requirement.id == id) {
                // A requirement stays soft only while each addition is soft: soft then hard gives
                // true && false, which is hard, and a later soft addition cannot undo that.
                requirement.soft = requirement.soft && soft;
                return;
            }
        }
        list_.push_back({std::move(id), soft});
    }
    // A model is pulled through the local server, so the server is always listed with it; canStart
    // relies on that same dependency.
    void addModel(const std::string& tag) {
        add(ResourceID::ollama());
        add(ResourceID::model(tag));
    }
    // Moves the list out, so it can be called only on an object that is being given up. The order
    // is that of ResourceID's own comparison, the same one the set in neededResources uses.
    std::vector<Requirement> sorted() && {
        std::stable_sort(list_.begin(), list_.end(),
                         [](const Requirement& a, const Requirement& b) { return a.id < b.id; });
        return std::move(list_);
    }

  private:
    std::vector<Requirement> list_;
};

void addIfAbsent(std::vector<std::string>& list, const std::string& tag) {
    if (std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(tag);
}

} // namespace

// The soft flag is dropped here, so prepareAll also attempts soft requirements. A resource shared
// by several scenarios appears once.
std::set<ResourceID> Preparer::neededResources(const std::vector<Scenario>& scenarios) const {
    std::set<ResourceID> ids;
    for (const auto& scenario : scenarios) {
        for (const auto& requirement : requirements(scenario))
            ids.insert(requirement.id);
    }
    return ids;
}

// Uses, sample sets and configuration each add to one list. They may name the same resource again,
// since the list merges repeats.
std::vector<Requirement> Preparer::requirements(const Scenario& scenario) const {
    const auto plan = this->plan();
    RequirementList list;
    auto addVoices = [&] {
        // At the limit or above, drama3 is required and qwenTTS is a soft extra. Below it, qwenTTS
        // is the only voice and therefore hard.
        if (memoryBytes >= drama3From) {
            list.add(ResourceID::drama3());
            list.add(ResourceID::qwenTTS(), true);
        } else {
            list.add(ResourceID::qwenTTS());
        }
    };

    for (const auto& use : scenario.uses) {
        if (use.optional) continue;
        switch (use.kind) {
        case Use::Kind::llm:
        case Use::Kind::llmTools:
        case Use::Kind::vlm:
            list.addModel(plan.main);
            break;
        case Use::Kind::llmSecond:
            if (plan.second) {
                list.addModel(*plan.second);
            } else {
                // With no second model planned, the on-device model is soft and the main model is
                // hard, so the scenario does not depend on the on-device one.
                list.add(ResourceID::appleIntelligence(), true);
                list.addModel(plan.main);
            }
            break;
        case Use::Kind::llmFast:
            list.add(ResourceID::appleIntelligence(), true);
            list.addModel(plan.main);
            break;
        case Use::Kind::embed:
            list.addModel(plan.embed);
            break;
        case Use::Kind::speech:
            // The limit itself counts as enough memory: asr is then required and the system speech
            // material is soft. Below it, the system material is the only choice and becomes hard.
            if (memoryBytes >= smallVoiceBelow) {
                list.add(ResourceID::asr());
                list.add(ResourceID::speech(), true);
            } else {
                list.add(ResourceID::speech());
            }
            break;
        case Use::Kind::tts:
            addVoices();
            break;
        case Use::Kind::translate:
            // A use without an argument names no translation to list, but it still needs the main
            // model.
            if (use.argument) list.add(ResourceID::translation(*use.argument), true);
            list.addModel(plan.main);
            break;
        case Use::Kind::image:
            list.add(ResourceID::image());
            break;
        case Use::Kind::ocr:
        case Use::Kind::mic:
        case Use::Kind::camera:
            break;
        }
    }

    for (const auto& setID : scenario.samples) {
        auto set = catalog_->sampleSet(setID);
        // An unknown set adds no requirement and raises no error here.
        if (!set) continue;
        if (set->kind == SampleSet::Kind::judge) {
            // The models are listed beside the set because canStart will not begin the judge step
            // until they are ready.
            list.add(ResourceID::judge(setID));
            list.addModel(hub_->carefulModel());
            if (plan.second) list.addModel(*plan.second);
        } else {
            list.add(ResourceID::samples(setID));
            // The recordings of audio sets are rendered with these voices.
            if (set->kind == SampleSet::Kind::audio) addVoices();
        }
    }

    if (const auto* rag = scenario.config.get<RagConfig>()) {
        list.add(ResourceID::index(rag->corpus));
        list.addModel(plan.embed);
    } else if (const auto* briefing = scenario.config.get<BriefingConfig>()) {
        // This mode needs voices even when the scenario's uses do not mention speech output.
        if (briefing->mode == BriefingConfig::Mode::tbm) addVoices();
    }
    return std::move(list).sorted();
}

// Unlike requirements, this lists only the text models, in order of first use and without repeats.
// The embedding model is left out, so neededModels adds it itself.
std::vector<std::string> Preparer::textModels(const Scenario& scenario, const quarn::ModelPlan& plan,
                                              const Catalog& catalog, bool appleAvailable) {
    std::vector<std::string> tags;
    // A judge scenario yields an empty list whatever its uses say.
    if (scenario.flow == FlowKind::judge) return tags;
    for (const auto& use : scenario.uses) {
        if (use.optional) continue;
        switch (use.kind) {
        case Use::Kind::llm:
        case Use::Kind::llmTools:
        case Use::Kind::vlm:
            addIfAbsent(tags, plan.main);
            break;
        case Use::Kind::llmFast:
            // The main model is listed only when the on-device model cannot take this use.
            if (!appleAvailable) addIfAbsent(tags, plan.main);
            break;
        case Use::Kind::llmSecond:
        // Reading text from pictures shares the second model's rule here, although requirements
        // lists nothing for it. A planned second model is listed even when the on-device model is
        // available; the main model steps in only when both are absent.
        case Use::Kind::ocr:
            if (plan.second) {
                addIfAbsent(tags, *plan.second);
            } else if (!appleAvailable) {
                addIfAbsent(tags, plan.main);
            }
            break;
        default:
            break;
        }
    }
    if (const auto* announce = scenario.config.get<AnnounceConfig>();
        announce && announce->mode == AnnounceConfig::Mode::broadcast) {
        auto model = catalog.models.model(plan.main);
        // Only a large main model is added for a broadcast: one of 4,700,000,000 bytes adds
        // nothing, one of 7,000,000,000 does. A model missing from the catalog counts as not
        // large.
        if (model && model->bytes >= 7'000'000'000) addIfAbsent(tags, plan.main);
    }
    return tags;
}

// Optional uses are ignored, and several uses of one kind still give one entry. The choice follows
// the machine's physical memory, and speaking may yield no model at all.
std::vector<VoiceModel> Preparer::voiceModels(const Scenario& scenario) {
    const int64_t memory = VoiceEngineChoice::physicalMemory();
    bool speaks = false;
    bool listens = false;
    for (const auto& use : scenario.uses) {
        if (use.optional) continue;
        speaks = speaks || use.kind == Use::Kind::tts;
        listens = listens || use.kind == Use::Kind::speech;
    }
    std::vector<VoiceModel> models;
    if (speaks) {
        if (auto model = VoiceEngineChoice::speakingModel(memory)) models.push_back(*model);
    }
    // The recognition model is listed only if the listening choice, which also weighs whether that
    // model is installed, comes out as qwen. Otherwise listening adds nothing.
    if (listens && VoiceEngineChoice::listen(memory, VoiceRuntime::isInstalled(VoiceModel::asr)) ==
                       VoiceEngineChoice::Listen::qwen)
        models.push_back(VoiceModel::asr);
    return models;
}

// Only index and judge steps use text models while they run; other kinds give an empty set. If the
// careful and second models share a tag, the set holds it once.
std::set<std::string> Preparer::modelsInUse(const ResourceID& id, const quarn::ModelPlan& plan,
                                            const std::string& careful) {
    switch (id.kind()) {
    case ResourceID::Kind::index:
        return {plan.embed};
    case ResourceID::Kind::judge: {
        std::set<std::string> tags{careful};
        if (plan.second) tags.insert(*plan.second);
        return tags;
    }
    default:
        return {};
    }
}

} // namespace vel
