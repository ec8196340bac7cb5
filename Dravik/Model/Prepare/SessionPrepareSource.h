#pragma once

#include <memory>

#include "Dravik/Model/Prepare/PrepareSession.h"

namespace vel {
class VelSession;
}

namespace dravik {

// The preparation screens' view of a real session: its preparer, its managed server, its hub's client and
// plan, and its catalog. Holds the session while it lives. Main thread.
class SessionPrepareSource : public PrepareSession {
  public:
    explicit SessionPrepareSource(std::shared_ptr<vel::VelSession> session,
                                  quarn::MainQueue& queue = quarn::MainQueue::shared());

    const std::shared_ptr<vel::VelSession>& session() const { return session_; }

    const quarn::Observable<vel::Preparer::Statuses>& statuses() const override;
    const quarn::Observable<bool>& busy() const override;
    std::vector<vel::Requirement> requirements(const vel::Scenario& scenario) const override;
    vel::PreparePreview preview(const std::vector<vel::Scenario>& scenarios) const override;
    std::string title(const vel::ResourceID& id) const override;
    int64_t downloadBytes(const vel::ResourceID& id) const override;
    bool runnerInstalled() const override;
    const quarn::Observable<quarn::OllamaRuntime::ServerState>& serverState() const override;
    ModelLister modelLister() const override;
    std::vector<std::string> plannedModels() const override;
    std::optional<std::string> catalogTitle(const std::string& name) const override;
    void deleteModel(const std::string& name, const std::set<std::string>& inUse,
                     std::function<void(std::optional<std::string>)> done) override;
    void replan(std::function<void()> done) override;

  private:
    std::shared_ptr<vel::VelSession> session_;
    quarn::MainQueue& queue_;
};

} // namespace dravik
