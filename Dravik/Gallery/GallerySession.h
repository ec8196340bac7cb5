/*
 * Answers the preparation screens' questions from public fields that the caller fills in, so a
 * picture depends on plain values and not on a disk, a network or a model server. SampleHost owns
 * one SampleSession and hands it out as the current session; starting or cancelling on the host
 * only flips that session's busy flag. Statuses, busy flag, server state and loaded models are
 * observables that a screen can watch, while the maps and numbers beside them are plain, so fill
 * those before a screen reads them.
 */
#pragma once

// A session and application model held in memory, for drawing the preparation screens without a catalog
// or a server: the gallery's pictures and the benchmarks. Main thread.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Dravik/Model/Prepare/PrepareSession.h"
#include "VelCore/Catalog/Scenario.h"

namespace dravik::gallery {

// A lookup that misses falls back instead of failing: no requirements, the identifier's own
// description as the title, zero bytes, no catalog title.
class SampleSession : public PrepareSession {
  public:
    quarn::Observable<vel::Preparer::Statuses> statusValues{{}};
    quarn::Observable<bool> busyValue{false};
    quarn::Observable<quarn::OllamaRuntime::ServerState> server{
        quarn::OllamaRuntime::ServerState::running("0.40.6")};
    std::map<std::string, std::vector<vel::Requirement>> requirementsOf;
    std::map<vel::ResourceID, std::string> titles;
    std::map<vel::ResourceID, int64_t> bytesOf;
    int64_t freeBytes = 0;
    std::vector<quarn::OllamaModel> models;
    std::vector<std::string> planned;
    std::map<std::string, std::string> modelTitles;

    const quarn::Observable<vel::Preparer::Statuses>& statuses() const override { return statusValues; }
    const quarn::Observable<bool>& busy() const override { return busyValue; }
    std::vector<vel::Requirement> requirements(const vel::Scenario& scenario) const override {
        auto found = requirementsOf.find(scenario.id);
        return found == requirementsOf.end() ? std::vector<vel::Requirement>{} : found->second;
    }
    vel::PreparePreview preview(const std::vector<vel::Scenario>& scenarios) const override {
        // A set, so a resource shared by several scenarios is listed and counted once: two
        // scenarios needing the same 4 GB model add 4 GB, not 8. The items come out in the order
        // of their identifiers, not of the scenarios.
        std::set<vel::ResourceID> ids;
        for (const auto& scenario : scenarios) {
            for (const auto& requirement : requirements(scenario))
                if (!status(requirement.id).isReady()) ids.insert(requirement.id);
        }
        vel::PreparePreview preview;
        for (const auto& id : ids) {
            preview.items.push_back({id, title(id), downloadBytes(id)});
            preview.totalBytes += downloadBytes(id);
        }
        preview.freeBytes = freeBytes;
        // Transfer time plus a fixed share for each missing item. With nothing missing both terms
        // are 0.
        preview.estimatedSeconds =
            static_cast<double>(preview.totalBytes) / vel::Preparer::assumedDownloadRate +
            vel::Preparer::secondsPerItem * static_cast<double>(ids.size());
        return preview;
    }
    std::string title(const vel::ResourceID& id) const override {
        auto found = titles.find(id);
        return found == titles.end() ? id.description() : found->second;
    }
    int64_t downloadBytes(const vel::ResourceID& id) const override {
        // A ready resource has nothing left to fetch, whatever bytesOf holds for it.
        if (status(id).isReady()) return 0;
        auto found = bytesOf.find(id);
        return found == bytesOf.end() ? 0 : found->second;
    }
    bool runnerInstalled() const override { return true; }
    const quarn::Observable<quarn::OllamaRuntime::ServerState>& serverState() const override {
        return server;
    }
    ModelLister modelLister() const override {
        // Copies the list when the lister is made: later changes to `models` do not reach it, and
        // it needs no living session.
        return [models = models](const quarn::CancelToken&) { return models; };
    }
    std::vector<std::string> plannedModels() const override { return planned; }
    std::optional<std::string> catalogTitle(const std::string& name) const override {
        auto found = modelTitles.find(name);
        if (found == modelTitles.end()) return std::nullopt;
        return found->second;
    }
    void deleteModel(const std::string&, const std::set<std::string>&,
                     std::function<void(std::optional<std::string>)> done) override {
        // Reports no error and leaves `models` as it is, so the drawn list does not shrink.
        quarn::MainQueue::shared().post([done] { done(std::nullopt); });
    }
    void replan(std::function<void()> done) override { quarn::MainQueue::shared().post(std::move(done)); }

    void set(const vel::ResourceID& id, vel::ResourceStatus status) {
        statusValues.update([&](auto& map) { map[id] = std::move(status); });
    }
};

class SampleHost : public PrepareHost {
  public:
    std::unique_ptr<SampleSession> current = std::make_unique<SampleSession>();
    quarn::Observable<std::vector<quarn::OllamaLoaded>> loadedValue{{}};

    PrepareSession* session() const override { return current.get(); }
    // `current` is a plain pointer and the callback is dropped, so a screen is not told of a
    // replaced session; put the wanted one in place first.
    quarn::Subscription observeSession(std::function<void()>) const override { return {}; }
    // The preparation itself is not drawn here: starting only turns the preparer busy.
    void startPreparing(const std::vector<vel::Scenario>&) override { current->busyValue.set(true); }
    void cancelPreparing() override { current->busyValue.set(false); }
    void refreshSession(std::function<void()> done) override {
        quarn::MainQueue::shared().post(std::move(done));
    }
    const quarn::Observable<std::vector<quarn::OllamaLoaded>>& loaded() const override { return loadedValue; }
    std::set<std::string> modelsInUse() const override { return {}; }
};

} // namespace dravik::gallery
