// The checker's track changes and its installation control: pipeline, hold or idle wait, swap, relaunch.
#include <limits>

#include "OTAUpdate/UpdateChecker.h"
#include "OTAUpdate/UpdateIdleGate.h"
#include "OTAUpdate/UpdateInstallError.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"

namespace ota {

namespace {

// Raises either counter, `generation_` or `checkSerial_`. At the maximum the process aborts rather
// than wraps: signed overflow is undefined, and a repeated generation would let overtaken work
// pass for current.
void raiseGeneration(int64_t& counter) {
    if (counter == std::numeric_limits<int64_t>::max()) {
        std::fputs("UpdateChecker: generation overflow\n", stderr);
        std::abort();
    }
    ++counter;
}

// Whole seconds print without decimals, so 90000 ms gives "90 seconds"; 1500 ms leaves a remainder
// of 500 and goes through the decimal formatter as 1.5.
std::string secondsText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " seconds";
    return quarn::Format::decimal(double(limit.count()) / 1000, 3) + " seconds";
}

// Rethrows the stored exception so that the catch clauses can pick the text by its type. The
// pointer must not be null, since rethrowing a null one is undefined.
std::string installFailureText(const std::exception_ptr& error, const UpdateTexts& texts) {
    try {
        std::rethrow_exception(error);
    } catch (const UpdateInstallError& install) {
        return install.description(texts);
    } catch (const quarn::NetworkError& network) {
        return network.description;
    } catch (...) {
        return quarn::QuarnError::describe(std::current_exception());
    }
}

} // namespace

void UpdateChecker::switchTrack(const ReleaseTrack& track) {
    quarn::requireMainThread(queue_, "UpdateChecker::switchTrack");
    const ReleaseTrack current = track_.get();
    // Returns before anything is written or cancelled, so choosing the track in force keeps a
    // staged build and a running check.
    if (track == current) return;
    if (track.kind() == ReleaseTrack::Kind::branch) {
        // Only the build's own branch has a feed for it.
        if (!branchSlug_ || *branchSlug_ != track.slug()) return;
        remember([this] { store_.setLeftBranch(std::nullopt); });
    } else {
        // Public and beta are stored by name, and a build that has a branch also records that it
        // left it. The dereference relies on `storedName()` having a value for every kind but
        // branch.
        remember([this, &track] {
            store_.setTrack(std::string(*track.storedName()));
            if (branchSlug_) store_.setLeftBranch(branchSlug_);
        });
    }
    remember([this] { store_.setSwitchedAtBuild(installedBuild_); });
    // The old check goes first, because `checkNow()` below starts nothing while one runs.
    // `applyTrack` must also precede it: it sets the track whose feed is asked for and returns the
    // state to idle, as an installation under way would block the check too.
    cancelCheck();
    raiseGeneration(checkSerial_);
    applyTrack(track);
    lastCheck_.reset();
    checkNow();
}

// Unlike `switchTrack`, this neither cancels the running check nor starts a new one; it only
// stores the choice and puts beta in force.
void UpdateChecker::leaveBranch(const std::string& slug) {
    quarn::requireMainThread(queue_, "UpdateChecker::leaveBranch");
    remember([this, &slug] {
        store_.setLeftBranch(slug);
        store_.setTrack(std::string("beta"));
        store_.setSwitchedAtBuild(installedBuild_);
    });
    applyTrack(ReleaseTrack::beta());
}

void UpdateChecker::applyTrack(const ReleaseTrack& track) {
    quarn::requireMainThread(queue_, "UpdateChecker::applyTrack");
    // Everything started earlier carries the old number and is recognised by it. A pipeline begun
    // at generation 4 that ends after this rise to 5 has its staging folder removed in
    // `stagingEnded` instead of being installed.
    raiseGeneration(generation_);
    // The folder has to be removed while `staged_` still describes it.
    if (staged_) UpdateInstaller::removeStaging(*staged_);
    staged_.reset();
    restartRequested_ = false;
    track_.setIfChanged(track);
    setState(State::idle());
}

void UpdateChecker::followBetaOrigin() {
    quarn::requireMainThread(queue_, "UpdateChecker::followBetaOrigin");
    // An answer that arrives after the question has left the state is ignored.
    if (state_.get().is(State::Kind::betaOrigin)) switchTrack(ReleaseTrack::beta());
}

void UpdateChecker::stayOnPublic() {
    quarn::requireMainThread(queue_, "UpdateChecker::stayOnPublic");
    auto current = state_.get();
    if (!current.is(State::Kind::betaOrigin)) return;
    remember([this] {
        store_.setTrack(std::string("public"));
        store_.setSwitchedAtBuild(installedBuild_);
    });
    // The track in force is not touched, so the generation stays and no new check starts. The feed
    // comes from the copy taken above, which relies on a betaOrigin state carrying one.
    setState(State::awaitingTrack(*current.feed));
}

void UpdateChecker::requestRestart() {
    quarn::requireMainThread(queue_, "UpdateChecker::requestRestart");
    auto kind = state_.get().kind;
    // Only sets a flag; a hold reads it at its next poll, so the swap can follow up to one
    // `idlePoll_` later.
    if (kind == State::Kind::waitingForIdle || kind == State::Kind::deferred) restartRequested_ = true;
}

bool UpdateChecker::claimAutoOpen(const UpdateFeed& feed) {
    quarn::requireMainThread(queue_, "UpdateChecker::claimAutoOpen");
    // Only the latest build is remembered: asked for builds A, A, B, A in turn, it answers true,
    // false, true, true.
    if (autoOpenedInstallFor_ == feed.build) return false;
    autoOpenedInstallFor_ = feed.build;
    return true;
}

void UpdateChecker::install(const UpdateFeed& feed) {
    quarn::requireMainThread(queue_, "UpdateChecker::install");
    const int64_t generation = generation_;
    // The pair includes the generation, so after a track change the same build may be staged again
    // although the old run has not ended.
    if (pipelineRun_ == std::pair(generation, feed.build)) return;
    pipelineRun_.emplace(generation, feed.build);
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    StageRequest request{
        .feed = feed,
        .appURL = appURL_,
        .installedBuild = installedBuild_,
        .userAgent = userAgent(channel_, track_.get(), configuration_),
        .configuration = configuration_,
        .runningOS = runningOS_,
        .onProgress =
            [weak, generation, feed](int64_t received, int64_t total) {
                // The generation and feed are those of the start of the run, which lets the report
                // tell whether a track change has overtaken it.
                if (auto self = weak.lock()) self->reportDownload(received, total, generation, feed);
            },
        .onInstalling =
            [weak, generation, feed] {
                if (auto self = weak.lock()) self->reportInstalling(generation, feed);
            },
    };
    quarn::Task<StagedUpdate> task;
    try {
        task = pipeline_(std::move(request), queue_);
    } catch (...) {
        // When the pipeline throws before giving a task, `stagingEnded` never runs. The mark must
        // be cleared here, or this build could not be tried again in this generation.
        pipelineRun_.reset();
        return installFailed(generation, feed, std::current_exception());
    }
    task.then(queue_, [weak, generation, feed](quarn::Outcome<StagedUpdate> outcome) {
        if (auto self = weak.lock()) self->stagingEnded(generation, feed, std::move(outcome));
    });
}

void UpdateChecker::reportDownload(int64_t received, int64_t total, int64_t generation,
                                   const UpdateFeed& feed) {
    quarn::requireMainThread(queue_, "UpdateChecker::reportDownload");
    if (generation_ == generation) setState(State::downloading(feed, received, total));
}

void UpdateChecker::reportInstalling(int64_t generation, const UpdateFeed& feed) {
    quarn::requireMainThread(queue_, "UpdateChecker::reportInstalling");
    if (generation_ == generation) setState(State::installing(feed));
}

void UpdateChecker::stagingEnded(int64_t generation, const UpdateFeed& feed,
                                 quarn::Outcome<StagedUpdate> outcome) {
    // Compared before clearing, because a run of a newer generation may have put its own mark
    // here. It precedes every return, so success, failure and overtaken runs all release it.
    if (pipelineRun_ == std::pair(generation, feed.build)) pipelineRun_.reset();
    // No generation check is needed first; `installFailed` makes its own.
    if (!outcome.succeeded()) return installFailed(generation, feed, outcome.error());
    StagedUpdate update = outcome.value();
    if (generation_ != generation) {
        // A build of an overtaken track; the one now staged may share its folder when both offer it.
        if (!staged_ || staged_->plan.stagingURL != update.plan.stagingURL)
            UpdateInstaller::removeStaging(update);
        return;
    }
    // Stored before any waiting starts: `swapIn` takes the build from here, a track change
    // discards it from here, and the swap at quit looks for it here.
    staged_ = update;
    auto swap = [weak = weak_from_this(), generation, feed] {
        if (auto self = weak.lock()) self->swapIn(generation, feed);
    };
    const bool manualPublic =
        track_.get() == ReleaseTrack::publicTrack() && configuration_.publicPolicy == UpdatePolicy::manual;
    // The idle wait replaces the application once its limit is up, even while busy, so a public
    // build under the manual policy never takes this path. Without a limit the hold has no time
    // bound.
    if (!manualPublic && configuration_.idleLimit) return waitForIdle(feed, *configuration_.idleLimit, swap);
    holdInstall(feed, swap);
}

// Fixes the generation once, so that every later step compares with the one in force when the hold
// began.
void UpdateChecker::holdInstall(const UpdateFeed& feed, std::function<void()> done) {
    holdStep(feed, generation_, std::move(done));
}

void UpdateChecker::holdStep(const UpdateFeed& feed, int64_t generation, std::function<void()> done) {
    // Under the manual policy the busy probe is not asked: only the user's restart ends the hold.
    if (policy() == UpdatePolicy::automatic && !answersBusy()) return done();
    // A track change also ends the hold through `done`, not by silence; `swapIn` then sees the old
    // generation and does nothing. A requested restart wins over a busy application.
    if (restartRequested_ || generation_ != generation) return done();
    setState(State::deferred(feed));
    // Each step posts the next one, so the policy and the busy probe are asked afresh at every
    // poll.
    queue_.postAfter(idlePoll_, [weak = weak_from_this(), feed, generation, done = std::move(done)] {
        if (auto self = weak.lock()) self->holdStep(feed, generation, done);
    });
}

void UpdateChecker::waitForIdle(const UpdateFeed& feed, std::chrono::milliseconds limit,
                                std::function<void()> done) {
    // An application that is already idle goes straight on within this call, without showing the
    // waiting state.
    if (!answersBusy()) return done();
    setState(State::waitingForIdle(feed));
    log("update " + feed.build + ": the app is busy; waiting up to " + secondsText(limit));
    std::weak_ptr<UpdateChecker> weak = weak_from_this();
    // A checker that has gone, or a probe that has, counts as idle.
    auto probe = [weak] {
        auto self = weak.lock();
        return self && self->answersBusy();
    };
    UpdateIdleGate::wait(queue_, idlePoll_, limit, probe,
                         [weak, feed, done = std::move(done)](UpdateIdleGate::Outcome outcome) {
                             auto self = weak.lock();
                             if (!self) return;
                             self->log("update " + feed.build + ": " +
                                       (outcome == UpdateIdleGate::Outcome::idle
                                            ? "the app is idle"
                                            : "gave up waiting, replacing while it is busy"));
                             // A track change does not stop the gate, so the state may belong to
                             // other work by now; it is changed only if it is still this feed's
                             // wait. `done` runs either way and `swapIn` decides.
                             if (self->state_.get() == State::waitingForIdle(feed))
                                 self->setState(State::installing(feed));
                             done();
                         });
}

void UpdateChecker::swapIn(int64_t generation, const UpdateFeed& feed) {
    // The common guard for both waits: the build may have been taken by the swap at quit or
    // discarded by a track change in the meantime.
    if (!staged_ || generation_ != generation) return;
    setState(State::installing(feed));
    // Taken out before the task starts, so that neither a track change can delete the folder
    // during the swap nor the quit swap the build a second time. The reset is needed because a
    // moved-from optional still counts as full.
    StagedUpdate update = std::move(*staged_);
    staged_.reset();
    installStagedNow(update).then(queue_,
                                  [weak = weak_from_this(), generation, feed](quarn::Outcome<void> outcome) {
                                      auto self = weak.lock();
                                      if (!self) return;
                                      // Only a failure depends on the generation, inside
                                      // `installFailed`. After a success the bundle on disk is
                                      // already replaced, so relaunch and termination follow even
                                      // if the track has changed.
                                      if (!outcome.succeeded())
                                          return self->installFailed(generation, feed, outcome.error());
                                      // Has to come before `terminate_`, whose default ends the
                                      // process and does not return.
                                      if (self->relaunch_) self->relaunch_(self->appURL_);
                                      if (self->terminate_) self->terminate_();
                                  });
}

void UpdateChecker::installFailed(int64_t generation, const UpdateFeed& feed,
                                  const std::exception_ptr& error) {
    // A failure of an overtaken track touches nothing: the build staged now belongs to the new track.
    if (generation_ != generation) return;
    if (staged_) UpdateInstaller::removeStaging(*staged_);
    staged_.reset();
    // Only needsNewerOS returns from here, and its build is not added to `abandonedBuilds_`. Other
    // install errors and foreign exceptions fall through to the lines below.
    try {
        std::rethrow_exception(error);
    } catch (const UpdateInstallError& install) {
        if (install.kind() == UpdateInstallError::Kind::needsNewerOS) {
            unsupportedBuilds_[feed.build] = install.message();
            log("update " + feed.build + ": needs " + std::string(OSVersion::platformName) + " " +
                install.message() + ", this computer has " + runningOS_.description());
            return setState(State::needsNewerOS(feed, install.message()));
        }
    } catch (...) {
    }
    abandonedBuilds_.insert(feed.build);
    setState(State::failed(feed, installFailureText(error, configuration_.texts)));
}

quarn::Task<void> UpdateChecker::installStagedNow(const StagedUpdate& update) const {
    // The task works off the queue's thread and may outlast the caller's reference and the
    // checker, so it captures copies and not `this`. The `true` has the replaced build deleted,
    // where the swap at quit passes `false`.
    return quarn::Task<void>::run([update, configuration = configuration_] {
        UpdateInstaller::installStaged(update, true, configuration);
    });
}

void UpdateChecker::installStagedUpdate() {
    quarn::requireMainThread(queue_, "UpdateChecker::installStagedUpdate");
    if (policy() == UpdatePolicy::manual && track_.get() == ReleaseTrack::publicTrack()) return;
    if (!staged_ || !staged_->nextToApp) return;
    auto kind = state_.get().kind;
    if (kind != State::Kind::waitingForIdle && kind != State::Kind::deferred) return;
    // Emptied before the swap, so a hold timer that still fires finds nothing in `swapIn`. While a
    // running swap is under way `staged_` is already empty, and this function has returned above.
    StagedUpdate update = std::move(*staged_);
    staged_.reset();
    try {
        // The quitting build stays beside the new one until the next start removes it.
        UpdateInstaller::installStaged(update, false, configuration_);
    } catch (...) {
        // The next start checks the feed again and downloads the build anew.
    }
}

} // namespace ota
