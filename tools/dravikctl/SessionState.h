#pragma once

#include <memory>
#include <optional>

#include "QuarnSupport/Subscription.h"
#include "VelCore/Run/StateStore.h"

namespace vel {
class VelSession;
}

namespace dravikctl {

// The persisted state of a command's session, said the way this tool says things: each spoiled state file
// the session's store moves aside once on standard error, as it happens. Made and dropped on the session's
// main queue; the session must outlive it.
class StateNotices {
  public:
    explicit StateNotices(const vel::VelSession& session);
    StateNotices(const StateNotices&) = delete;
    StateNotices& operator=(const StateNotices&) = delete;

  private:
    void say(const std::optional<vel::StateNotice>& notice);

    quarn::Subscription subscription_;
    std::optional<vel::StateNotice> said_;
};

// Waits, off the session's main queue, for the save of the plan the session made at its start; a plan
// that could not be saved is the command's failure (StateSaveError).
void requireSavedStart(const vel::VelSession& session);

} // namespace dravikctl
