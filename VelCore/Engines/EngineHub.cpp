/*
 * Decides which text engine serves each role, choosing between the on-device engine and local
 * Ollama models. The plan, the on-device availability, the run-together flag and the runner map
 * can change while running and are guarded by one mutex. Engine choices work on a snapshot taken
 * under a single lock, so one decision never mixes an old plan with new runners. Engines are built
 * afresh per request from that snapshot, which means a later change affects only engines asked for
 * afterwards. refreshRunners fills the runner map in the background, and localEngine hands the
 * matching entry to the engines it builds.
 */
#include "VelCore/Engines/EngineHub.h"

#include <algorithm>
#include <array>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Engines/AppleTextEngine.h"
#include "QuarnAI/Engines/LanguageModelBackend.h"
#include "QuarnSupport/KeyValueStore.h"
#include "VelCore/Catalog/Catalog.h"

namespace vel {

// The tag must match exactly; another tag of the same family does not count as small.
bool EngineHub::isSmallMainModel(std::string_view model) {
    static constexpr std::array<std::string_view, 2> small{"qwen3.5:2b", "qwen3.5:4b"};
    return std::find(small.begin(), small.end(), model) != small.end();
}

EngineHub::EngineHub(std::shared_ptr<const Catalog> catalog, quarn::ModelPlan plan,
                     quarn::OllamaClient client, bool appleAvailable, bool runTogether,
                     std::shared_ptr<const quarn::LanguageModelBackend> onDevice)
    : catalog_(std::move(catalog)), client_(std::move(client)), onDevice_(std::move(onDevice)),
      plan_(std::move(plan)), appleAvailable_(appleAvailable), runTogether_(runTogether) {}

// A stored boolean wins whatever the memory size. A missing value or one of another type falls
// back to the threshold, which itself counts as enough.
bool EngineHub::runsTogether(const quarn::KeyValueStore& defaults, int64_t memoryBytes) {
    auto stored = defaults.value("runTogether");
    if (stored && stored->is_boolean()) return stored->get<bool>();
    return memoryBytes >= runTogetherMemoryBytes;
}

quarn::ModelPlan EngineHub::plan() const {
    std::lock_guard lock(mutex_);
    return plan_;
}

void EngineHub::setPlan(quarn::ModelPlan plan) {
    std::lock_guard lock(mutex_);
    plan_ = std::move(plan);
}

bool EngineHub::appleAvailable() const {
    std::lock_guard lock(mutex_);
    return appleAvailable_;
}

void EngineHub::setAppleAvailable(bool available) {
    std::lock_guard lock(mutex_);
    appleAvailable_ = available;
}

bool EngineHub::runTogether() const {
    std::lock_guard lock(mutex_);
    return runTogether_;
}

void EngineHub::setRunTogether(bool together) {
    std::lock_guard lock(mutex_);
    runTogether_ = together;
}

std::map<std::string, std::string> EngineHub::runners() const {
    std::lock_guard lock(mutex_);
    return runners_;
}

// Copies all three values under one lock, since separate getter calls could let an update in
// between them.
EngineHub::Snapshot EngineHub::snapshot() const {
    std::lock_guard lock(mutex_);
    return {plan_, appleAvailable_, runners_};
}

// The on-device engine takes the main role only in place of a small model; a larger main model
// keeps it.
bool EngineHub::appleFirst(const Snapshot& state) {
    return state.appleAvailable && isSmallMainModel(state.plan.main);
}

EngineHub::Engine EngineHub::onDeviceEngine() const {
    if (onDevice_) return std::make_shared<quarn::AppleTextEngine>(onDevice_);
    return std::make_shared<quarn::AppleTextEngine>();
}

std::shared_ptr<const quarn::OllamaTextEngine> EngineHub::localEngine(const Snapshot& state,
                                                                      const std::string& tag) const {
    std::optional<std::string> runner;
    // A missing entry and an empty runner name are treated alike: the engine gets no runner.
    if (auto found = state.runners.find(tag); found != state.runners.end() && !found->second.empty())
        runner = found->second;
    return std::make_shared<quarn::OllamaTextEngine>(tag, catalog_->models.model(tag), client_,
                                                     state.plan.context, std::move(runner));
}

// Uses only the given state and takes no lock, so callers can make several choices from one
// snapshot.
EngineHub::Engine EngineHub::engine(const Snapshot& state, EngineRole role) const {
    const auto& plan = state.plan;
    switch (role) {
    case EngineRole::main:
        if (appleFirst(state)) return onDeviceEngine();
        return localEngine(state, plan.main);
    case EngineRole::second:
        if (plan.second) return localEngine(state, *plan.second);
        // Reached only without a planned second model. With a large main model the on-device
        // engine gives a different second voice; with a small one it already holds the main role,
        // so the second falls to the local main model. For qwen3.5:4b with on-device available,
        // main is on-device and second is qwen3.5:4b.
        if (state.appleAvailable && !isSmallMainModel(plan.main)) return onDeviceEngine();
        return localEngine(state, plan.main);
    case EngineRole::fast:
        if (state.appleAvailable) return onDeviceEngine();
        return localEngine(state, plan.main);
    case EngineRole::careful:
        return localEngine(state, carefulModel(plan, catalog_->models));
    }
    return localEngine(state, plan.main);
}

EngineHub::Engine EngineHub::engine(EngineRole role) const {
    return engine(snapshot(), role);
}

EngineHub::Engine EngineHub::engine(EngineRole role, const quarn::TextRequest& request) const {
    auto state = snapshot();
    auto chosen = engine(state, role);
    // Any one unmet need is enough: images without vision, tools without tool support, or an
    // estimate above the input budget. An estimate equal to the budget still passes.
    bool fallsBack = (request.hasImages() && !chosen->supportsVision()) ||
                     (!request.tools.empty() && !chosen->supportsTools()) ||
                     chosen->inputBudget() < request.estimatedTokens();
    // Uses the snapshot that made the first choice, so both come from the same plan. The main
    // local engine is returned without repeating these checks.
    if (fallsBack) return localEngine(state, state.plan.main);
    return chosen;
}

std::shared_ptr<const quarn::OllamaTextEngine> EngineHub::localEngine(const std::string& tag) const {
    return localEngine(snapshot(), tag);
}

// Gives the planned local model even when the on-device engine holds the main role.
std::shared_ptr<const quarn::OllamaTextEngine> EngineHub::mainLocalEngine() const {
    auto state = snapshot();
    return localEngine(state, state.plan.main);
}

quarn::OllamaEmbedder EngineHub::embedder() const {
    return quarn::OllamaEmbedder{plan().embed, client_};
}

std::string EngineHub::carefulModel() const {
    return carefulModel(plan(), catalog_->models);
}

// Upgrades to the careful candidate only if the plan's tier is known, its memory limit reaches the
// minimum and the catalog lists the candidate. Otherwise the plan's main model is kept, so there
// is always a name to return.
std::string EngineHub::carefulModel(const quarn::ModelPlan& plan, const quarn::ModelCatalog& models) {
    auto tier = std::find_if(models.tiers.begin(), models.tiers.end(),
                             [&](const quarn::ModelTier& candidate) { return candidate.id == plan.tier; });
    if (tier == models.tiers.end()) return plan.main;
    if (tier->maxMemoryGB >= carefulMinimumTierGB && plan.main != carefulCandidate &&
        models.model(carefulCandidate)) {
        return std::string(carefulCandidate);
    }
    return plan.main;
}

bool EngineHub::appleFirst() const {
    return appleFirst(snapshot());
}

std::pair<std::optional<std::string>, std::optional<std::string>> EngineHub::roleModels() const {
    auto state = snapshot();
    // An empty first entry means that the main role runs on-device and has no local model tag.
    if (appleFirst(state)) return {std::nullopt, state.plan.main};
    return {state.plan.main, state.plan.second};
}

// Engines count as the same when their label ids match, and the earliest role in the list keeps
// the engine. If fast and main share an id, only the fast entry remains. The careful role is not
// considered.
std::vector<std::pair<EngineRole, EngineHub::Engine>> EngineHub::distinctEngines() const {
    auto state = snapshot();
    std::vector<std::pair<EngineRole, Engine>> kept;
    for (EngineRole role : {EngineRole::fast, EngineRole::main, EngineRole::second}) {
        auto candidate = engine(state, role);
        auto id = candidate->label().id;
        bool seen = std::any_of(kept.begin(), kept.end(),
                                [&](const auto& pair) { return pair.second->label().id == id; });
        if (!seen) kept.emplace_back(role, std::move(candidate));
    }
    return kept;
}

void EngineHub::adoptRunners(const std::vector<quarn::OllamaModel>& listing) {
    std::map<std::string, std::string> fresh;
    for (const auto& model : listing)
        fresh.emplace(model.name, model.runner.value_or(""));
    // The map is built before locking, so the lock covers just the swap. Replacing it whole also
    // drops models that are no longer listed.
    std::lock_guard lock(mutex_);
    runners_ = std::move(fresh);
}

quarn::Task<void> EngineHub::refreshRunners() {
    // The task may outlive a session that is replaced meanwhile; it holds the hub it writes to.
    auto self = shared_from_this();
    return quarn::spawn([self] {
        const auto& client = self->client_;
        std::vector<quarn::OllamaModel> listing;
        try {
            listing = client.models();
        } catch (const quarn::CancellationError&) {
            // Passed on so that the task ends as cancelled and not as an ordinary failed listing.
            throw;
        } catch (const std::exception&) {
            // If the listing fails, the runners already known stay in use.
            return;
        }
        self->adoptRunners(listing);
    });
}

} // namespace vel
