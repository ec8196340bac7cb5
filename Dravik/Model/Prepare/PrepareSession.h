#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuarnAI/Ollama/OllamaLoaded.h"
#include "QuarnAI/Ollama/OllamaModel.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Subscription.h"
#include "VelCore/Prepare/PreparePreview.h"
#include "VelCore/Prepare/Preparer.h"

namespace vel {
struct Scenario;
}

namespace dravik {

// One session as the preparation sheet and the storage page read it: its preparer, its server and its
// plan. Main thread.
class PrepareSession {
  public:
    virtual ~PrepareSession() = default;

    // The preparer's observed fields.
    virtual const quarn::Observable<vel::Preparer::Statuses>& statuses() const = 0;
    virtual const quarn::Observable<bool>& busy() const = 0;
    virtual std::vector<vel::Requirement> requirements(const vel::Scenario& scenario) const = 0;
    virtual vel::PreparePreview preview(const std::vector<vel::Scenario>& scenarios) const = 0;
    virtual std::string title(const vel::ResourceID& id) const = 0;
    virtual int64_t downloadBytes(const vel::ResourceID& id) const = 0;

    // The pinned server is installed on disk (read anew on each call).
    virtual bool runnerInstalled() const = 0;
    virtual const quarn::Observable<quarn::OllamaRuntime::ServerState>& serverState() const = 0;
    // Lists the models the server holds, throwing when it cannot be asked. Self-contained, so it may
    // outlive the session; blocking: any thread but the main one.
    using ModelLister = std::function<std::vector<quarn::OllamaModel>(const quarn::CancelToken& token)>;
    virtual ModelLister modelLister() const = 0;
    // The plan's models: embedding, main and a second one that differs.
    virtual std::vector<std::string> plannedModels() const = 0;
    // The catalog's title of a model tag, when the catalog knows it.
    virtual std::optional<std::string> catalogTitle(const std::string& name) const = 0;

    // Deletes the model from the server unless `inUse` holds it. `done` runs on the main queue with the
    // Korean text of a refusal (a model in use); other failures are dropped, as the page shows none.
    virtual void deleteModel(const std::string& name, const std::set<std::string>& inUse,
                             std::function<void(std::optional<std::string> error)> done) = 0;
    // Measures the machine, plans the models again and refreshes the preparer; `done` on the main queue.
    virtual void replan(std::function<void()> done) = 0;

    vel::ResourceStatus status(const vel::ResourceID& id) const;
};

// The application model as the preparation screens use it. Main thread.
class PrepareHost {
  public:
    virtual ~PrepareHost() = default;

    // The open session; null before a catalog has been adopted.
    virtual PrepareSession* session() const = 0;
    // `observer` runs after each change of the session.
    [[nodiscard]] virtual quarn::Subscription observeSession(std::function<void()> observer) const = 0;
    // The preparation runs in the application model, so closing a screen never stops it.
    virtual void startPreparing(const std::vector<vel::Scenario>& scenarios) = 0;
    virtual void cancelPreparing() = 0;
    // Re-reads the preparer's statuses and the machine; `done` on the main queue, also when it did nothing.
    virtual void refreshSession(std::function<void()> done) = 0;
    // The models the server holds in memory, kept by the model's monitor.
    virtual const quarn::Observable<std::vector<quarn::OllamaLoaded>>& loaded() const = 0;
    // The models the open runs need, which must not be deleted from under them.
    virtual std::set<std::string> modelsInUse() const = 0;
    // `observer` runs each time the application becomes active; none when the host cannot tell.
    [[nodiscard]] virtual quarn::Subscription observeActivation(std::function<void()> observer) const {
        return {};
    }
};

} // namespace dravik
