/*
 * Adapts a live session to the interface the preparation screens read. Queries go straight to the
 * session's preparer, runtime, hub, plan or catalog, so no answer is cached here. Deleting and
 * replanning start tasks whose continuations go to the queue given at construction; they capture
 * the session and not this object, which may therefore be gone by the time they run.
 */
#include "Dravik/Model/Prepare/SessionPrepareSource.h"

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Session/VelSession.h"

namespace dravik {

SessionPrepareSource::SessionPrepareSource(std::shared_ptr<vel::VelSession> session, quarn::MainQueue& queue)
    : session_(std::move(session)), queue_(queue) {}

const quarn::Observable<vel::Preparer::Statuses>& SessionPrepareSource::statuses() const {
    return session_->preparer().statuses();
}

const quarn::Observable<bool>& SessionPrepareSource::busy() const {
    return session_->preparer().busy();
}

std::vector<vel::Requirement> SessionPrepareSource::requirements(const vel::Scenario& scenario) const {
    return session_->preparer().requirements(scenario);
}

vel::PreparePreview SessionPrepareSource::preview(const std::vector<vel::Scenario>& scenarios) const {
    return session_->preparer().preview(scenarios);
}

std::string SessionPrepareSource::title(const vel::ResourceID& id) const {
    return session_->preparer().title(id);
}

int64_t SessionPrepareSource::downloadBytes(const vel::ResourceID& id) const {
    return session_->preparer().downloadBytes(id);
}

bool SessionPrepareSource::runnerInstalled() const {
    return quarn::OllamaRuntime::installedVersion();
}

const quarn::Observable<quarn::OllamaRuntime::ServerState>& SessionPrepareSource::serverState() const {
    return session_->runtime().serverState();
}

PrepareSession::ModelLister SessionPrepareSource::modelLister() const {
    // A copy of the client: the listing may outlive the session.
    return [client = session_->hub()->client()](const quarn::CancelToken& token) {
        return client.models(token);
    };
}

std::vector<std::string> SessionPrepareSource::plannedModels() const {
    return session_->plan().modelNames();
}

std::optional<std::string> SessionPrepareSource::catalogTitle(const std::string& name) const {
    auto model = session_->catalog().models.model(name);
    if (!model) return std::nullopt;
    return model->title;
}

void SessionPrepareSource::deleteModel(const std::string& name, const std::set<std::string>& inUse,
                                       std::function<void(std::optional<std::string>)> done) {
    // The set is captured by value, so the callback stays usable after the caller's set is gone
    // and answers with the models as they were at this call.
    auto task = session_->preparer().deleteModel(name, [inUse] { return inUse; });
    // The session stays alive until the deletion has answered.
    task.then(queue_, [session = session_, name, done = std::move(done)](quarn::Outcome<void> outcome) {
        std::optional<std::string> refusal;
        try {
            // The value itself is void; the call is made so that a failed deletion surfaces as an
            // exception for the handlers below to sort.
            outcome.value();
        } catch (const quarn::QuarnError& error) {
            // Only the message text tells a refusal from other errors, so it must equal inUseText
            // for the same name exactly; anything else leaves refusal empty.
            if (error.message == vel::Preparer::inUseText(name)) refusal = error.message;
        } catch (...) {
            // The server's own failure: the refresh that follows shows what it still holds.
        }
        // Reached after success and failure alike; an empty refusal stands for a finished deletion
        // as well as for a dropped failure.
        done(std::move(refusal));
    });
}

void SessionPrepareSource::replan(std::function<void()> done) {
    // The outcome is ignored, so done also runs after a replan that failed, and the captured
    // session lives until then.
    session_->replan().then(queue_,
                            [session = session_, done = std::move(done)](quarn::Outcome<void>) { done(); });
}

} // namespace dravik
