#include "SessionState.h"

#include <iostream>

#include "Command.h"
#include "VelCore/Session/VelSession.h"

namespace dravikctl {

StateNotices::StateNotices(const vel::VelSession& session) {
    subscription_ = session.stateNotice().subscribe(
        [this](const std::optional<vel::StateNotice>& notice) { say(notice); });
    // Moved aside before the subscription began: the plan's save at the session's start.
    say(session.stateNotice().get());
}

void StateNotices::say(const std::optional<vel::StateNotice>& notice) {
    // A save the session asked for itself fails the command instead (requireSavedStart).
    if (!notice || notice->kind != vel::StateNotice::Kind::setAside || notice == said_) return;
    said_ = notice;
    std::cerr << "dravikctl: " << withoutControlCharacters(notice->text()) << std::endl;
}

void requireSavedStart(const vel::VelSession& session) {
    session.planSaved().get();
}

} // namespace dravikctl
