// Room in memory for the local models, the models open scenarios use, warm-ups and deletions.
#include <algorithm>
#include <chrono>
#include <exception>

#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"

namespace vel {

namespace {

constexpr double warmUpTemperature = 0.2;
// The answer is discarded, so a few tokens are enough.
constexpr int warmUpTokens = 8;

} // namespace

// Empty when no step is running, and also when the running step is of a kind that uses no text
// model, such as a pull.
std::set<std::string> Preparer::runningStepModels() const {
    auto step = making_.get();
    if (!step) return {};
    return modelsInUse(*step, plan(), hub_->carefulModel());
}

quarn::Task<void> Preparer::makeRoom(std::vector<std::string> keep, int64_t extraBytes,
                                     MemoryReading available, ModelSet protectedModels) {
    return quarn::spawn([self = shared_from_this(), keep = std::move(keep), extraBytes,
                         available = std::move(available), protectedModels = std::move(protectedModels)] {
        try {
            self->makeRoomBody(keep, extraBytes, available, protectedModels);
        } catch (...) {
            // Making room is a courtesy: a stopped server, an unreadable list or a cancellation ends it
            // quietly.
        }
    });
}

// Adds up the memory needed, compares it with what is available, and unloads the models nobody has
// claimed only if it falls short. Exceptions that leave here are swallowed by makeRoom.
void Preparer::makeRoomBody(const std::vector<std::string>& keep, int64_t extraBytes,
                            const MemoryReading& available, const ModelSet& protectedModels) {
    // With the server stopped no model is loaded through it, so it is not started just to ask.
    if (!onMain([&] { return runtime_->isRunning(); })) return;
    const auto& client = hub_->client();
    std::vector<std::string> loaded;
    for (const auto& model : client.listLoaded(quarn::CancelToken::current()))
        loaded.push_back(model.name);

    // Kept models already in memory cost nothing more. With 1 GB extra, one kept model loaded and
    // another of 5 GB not loaded, the need is 6 GB. A tag unknown to the catalog adds nothing.
    int64_t need = extraBytes;
    for (const auto& tag : keep) {
        if (std::find(loaded.begin(), loaded.end(), tag) != loaded.end()) continue;
        if (auto model = catalog_->models.model(tag)) need += model->bytes;
    }
    // A kept model is about to be used: unloading it here would only load it again at once.
    std::set<std::string> kept =
        onMain([&] { return protectedModels ? protectedModels() : std::set<std::string>{}; });
    kept.insert(keep.begin(), keep.end());
    for (auto& tag : runningStepModels())
        kept.insert(tag);
    // Without a reading, available memory counts as zero, so the unloading is not skipped for want
    // of a figure.
    const int64_t availableBytes = onMain([&] { return available ? available() : int64_t{0}; });
    if (availableBytes >= need + roomMargin) return;

    // Memory is not measured again between unloads: once there is too little, each loaded model
    // outside the kept set is asked to go.
    for (const auto& name : loaded) {
        if (kept.contains(name)) continue;
        quarn::CancelToken::current().throwIfCancelled();
        try {
            client.unload(name, quarn::CancelToken::current());
        } catch (const quarn::CancellationError&) {
            // A cancellation must end the loop, while other failures move on to the next model.
            throw;
        } catch (const std::exception&) {
            // The next model may still go.
        }
    }
}

std::set<std::string> Preparer::neededModels(const std::vector<Scenario>& scenarios,
                                             const quarn::ModelPlan& plan, const Catalog& catalog) {
    // The embedding model is included even when no scenario is given.
    std::set<std::string> tags{plan.embed};
    for (const auto& scenario : scenarios) {
        if (scenario.flow == FlowKind::imagegen) continue;
        // Without the on-device model: the models it would stand in for are loaded as well.
        for (auto& tag : textModels(scenario, plan, catalog, false))
            tags.insert(std::move(tag));
    }
    return tags;
}

// Gives the seconds the first answer took, or nothing if any part failed or was cancelled, so
// callers need not handle an exception from the warm-up itself.
quarn::Task<std::optional<double>> Preparer::warmUp(std::string model) {
    return quarn::spawn([self = shared_from_this(), model = std::move(model)]() -> std::optional<double> {
        try {
            self->startServer();
            // Taken after the server is up, so its start-up time is not counted.
            const auto start = std::chrono::steady_clock::now();
            auto engine = self->hub_->localEngine(model);
            auto request = quarn::TextRequest::fromPrompt(std::nullopt, std::string(warmUpPrompt), {},
                                                          warmUpTemperature, warmUpTokens);
            engine->respond(request);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } catch (...) {
            return std::nullopt;
        }
    });
}

std::string Preparer::inUseText(const std::string& tag) {
    return tag + " 모델은 지금 쓰고 있어 지울 수 없다";
}

quarn::Task<void> Preparer::deleteModel(std::string tag, ModelSet openModels) {
    return quarn::spawn(
        [self = shared_from_this(), tag = std::move(tag), openModels = std::move(openModels)] {
            // Both checks run in one main-thread call, so they see the open models and the running
            // step at the same moment. An absent openModels counts as no open models.
            const bool inUse = self->onMain([&] {
                auto used = openModels ? openModels() : std::set<std::string>{};
                return used.contains(tag) || self->runningStepModels().contains(tag);
            });
            if (inUse) throw quarn::QuarnError(inUseText(tag));
            // If the deletion throws, the installed list and the status below stay as they were.
            self->hub_->client().deleteModel(tag, quarn::CancelToken::current());
            self->onMain([&] {
                auto installed = self->installedModels_.get();
                installed.erase(tag);
                self->installedModels_.setIfChanged(std::move(installed));
                self->setStatus(ResourceID::model(tag), ResourceStatus::missing());
            });
        });
}

} // namespace vel
