#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OTAUpdate/AppDistribution.h"
#include "OTAUpdate/OSVersion.h"
#include "OTAUpdate/ReleaseTrack.h"
#include "OTAUpdate/StagedUpdate.h"
#include "OTAUpdate/TrackStore.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "OTAUpdate/UpdateFeed.h"
#include "OTAUpdate/UpdateInstaller.h"
#include "OTAUpdate/UpdateState.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Subscription.h"
#include "QuarnSupport/Task.h"

namespace ota {

// The application's one update checker. It follows the feed of the build's release track: checks at
// start, when the application becomes active (30 s apart at least) and every hour; judges the feed; and
// carries a newer build through the installation pipeline, holds it until the user asks for the restart
// or the application is idle, swaps it in, relaunches and terminates. Only ota and developer-id builds
// check; for the others every scheduling call does nothing and the state stays idle.
//
// Bound to one MainQueue (the application binds it to its event loop, tests use ManualMainQueue): every
// member function runs on that queue's thread, which is checked. Feed requests, the pipeline and the swap
// run as tasks whose results come back through `then(queue)`; waits use the queue's timers and clock.
// Work that a track change has overtaken is recognised by `generation` and dropped, never cancelled.
// Callbacks hold the checker weakly, so it must live in a shared_ptr (`create`).
//
// The application model: sets the configuration, takes `shared()`, gives it the busy probe and an
// activation source, calls `start()`, and at quit `installStagedUpdate()`.
class UpdateChecker : public std::enable_shared_from_this<UpdateChecker> {
    struct Token {
        explicit Token() = default;
    };

  public:
    using State = UpdateState;
    using Clock = std::chrono::system_clock;
    // The feed address of a track.
    using FeedResolver = std::function<std::string(const ReleaseTrack&)>;
    // Calls `becameActive` whenever the application becomes active (from any thread) until the returned
    // subscription ends.
    using ActivationSource = std::function<quarn::Subscription(std::function<void()> becameActive)>;

    // One run of the installation pipeline; the callbacks are posted to the checker's queue.
    struct StageRequest {
        UpdateFeed feed;
        std::filesystem::path appURL;
        std::string installedBuild;
        std::string userAgent;
        UpdateConfiguration configuration;
        OSVersion runningOS;
        UpdateInstaller::DownloadProgress onProgress;
        std::function<void()> onInstalling;
    };
    // Downloads, expands and verifies a build into a staging folder; the real pipeline by default.
    using Pipeline = std::function<quarn::Task<StagedUpdate>(StageRequest request, quarn::MainQueue& queue)>;

    struct Setup {
        UpdateConfiguration configuration;
        AppDistribution channel = AppDistribution::store;
        ReleaseTrack track = ReleaseTrack::publicTrack();
        // Kept only when it is a valid slug.
        std::optional<std::string> branchSlug;
        std::string installedBuild;
        // A fixed feed address for every track; `feedResolver` wins when both are given. Without either,
        // the feed of the channel and track in the configuration's folders.
        std::optional<std::string> feedURL;
        FeedResolver feedResolver;
        // The running application bundle.
        std::filesystem::path appURL;
        TrackStore store;
    };

    // The longest a feed request waits for data, and the spacing of checks.
    static constexpr std::chrono::seconds feedTimeout{10};
    static constexpr std::chrono::seconds checkSpacing{30};
    static constexpr std::chrono::seconds checkInterval{3600};
    // A feed is a small object; a longer body is refused as the decoder refuses broken JSON.
    static constexpr size_t maxFeedBytes = 1024 * 1024;
    // Never true here; the application's busy probe answers busy when it is.
    static constexpr bool busyOverride = false;

    static std::shared_ptr<UpdateChecker> create(Setup setup, quarn::MainQueue& queue);
    UpdateChecker(Token, Setup setup, quarn::MainQueue& queue);
    ~UpdateChecker();
    UpdateChecker(const UpdateChecker&) = delete;
    UpdateChecker& operator=(const UpdateChecker&) = delete;

    // The application's checker on the shared main queue, made once on first use from any thread: the
    // current configuration (set it first), the running build's channel, branch slug and build, its
    // bundle, and the track chosen in its settings file. It lives for the rest of the process.
    static UpdateChecker& shared();

    // Hooks; set them before `start()`.
    void setBusyProbe(std::function<bool()> isBusy) { isBusy_ = std::move(isBusy); }
    void setActivationSource(ActivationSource source) { activationSource_ = std::move(source); }
    // Ends the application after a swap; default: exit(0) with the process's exit handlers.
    void setTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }
    // What a swap calls last: the application's quit, once set.
    const std::function<void()>& terminateHook() const { return terminate_; }
    // Starts the new build once this process has ended; default: UpdateInstaller::relaunch.
    void setRelaunch(std::function<void(const std::filesystem::path&)> relaunch) {
        relaunch_ = std::move(relaunch);
    }
    // Receives the installation control's log lines; default: discarded.
    void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    void setRunningOS(OSVersion running) { runningOS_ = running; }
    void setPipeline(Pipeline pipeline) { pipeline_ = std::move(pipeline); }
    // UpdateInstaller::stage with the built-in checks.
    static Pipeline realPipeline();
    // Started for every newer build; default: `install`. None: newer builds are only reported.
    void setInstaller(std::function<void(const UpdateFeed&)> installer) { installer_ = std::move(installer); }
    // Poll interval of the hold and the idle wait; default: the configuration's.
    void setIdlePoll(std::chrono::duration<double> poll) { idlePoll_ = poll; }

    // Published values; observers hear of changes on the queue.
    const quarn::Observable<State>& state() const { return state_; }
    // The regressed feed build whose warning the user dismissed; written by the update screens.
    quarn::Observable<std::optional<std::string>>& regressionAcknowledgedBuild() {
        return regressionAcknowledgedBuild_;
    }
    const quarn::Observable<ReleaseTrack>& track() const { return track_; }
    // When the last check finished, whatever its outcome.
    const quarn::Observable<std::optional<Clock::time_point>>& lastChecked() const { return lastChecked_; }

    const UpdateConfiguration& configuration() const { return configuration_; }
    AppDistribution channel() const { return channel_; }
    const std::string& installedBuild() const { return installedBuild_; }
    const std::optional<std::string>& branchSlug() const { return branchSlug_; }
    const std::filesystem::path& appURL() const { return appURL_; }
    const TrackStore& store() const { return store_; }
    int64_t generation() const { return generation_; }
    int64_t checkSerial() const { return checkSerial_; }
    bool isChecking() const { return checkRun_ != nullptr; }
    const std::optional<StagedUpdate>& staged() const { return staged_; }
    bool restartRequested() const { return restartRequested_; }
    const std::set<std::string>& abandonedBuilds() const { return abandonedBuilds_; }
    const std::map<std::string, std::string>& unsupportedBuilds() const { return unsupportedBuilds_; }

    // Schedules the checks once: removes leftovers of earlier swaps in the background, checks when due,
    // then on every activation (when due) and every hour.
    void start();
    // Checks unless a check started less than 30 s ago.
    void checkIfDue();
    // Starts a check unless one runs or an installation is under way; returns at once.
    void checkNow();
    // `checkNow()`, then `done` on the queue once the running check, if any, has ended.
    void checkNowAndWait(std::function<void()> done);
    // Judges a decoded feed against the installed build and publishes the outcome; a newer build goes to
    // the installer.
    void apply(const UpdateFeed& feed);

    // The feed address of the current track.
    std::string feedURL() const;
    // The state is regressed and the user has not dismissed that build's warning.
    bool regressionUnacknowledged() const;
    // Whether a ready build of the current track installs by itself or waits for the user.
    UpdatePolicy policy() const;

    // The user's choice in the track menu. Only the build's own branch can be chosen; the track in force
    // changes nothing.
    void switchTrack(const ReleaseTrack& track);
    // The branch's feed has gone (404): follow beta from now on, and remember why.
    void leaveBranch(const std::string& slug);
    // Puts a track in force: outdated work is dropped, a staged build discarded, the state idle.
    void applyTrack(const ReleaseTrack& track);
    // The answers to the beta-origin question.
    void followBetaOrigin();
    void stayOnPublic();
    // Restart into the waiting build (the overlay's button); only while it waits.
    void requestRestart();
    // True the first time it is asked for a feed's build in a row, false again for the same build.
    bool claimAutoOpen(const UpdateFeed& feed);

    // Runs the pipeline for a newer build, holds or waits for idle, swaps it in, relaunches and
    // terminates; failures are published and remembered (`abandonedBuilds`, `unsupportedBuilds`).
    void install(const UpdateFeed& feed);
    // The pipeline's callbacks: they change the state only while `generation` is still the one kept.
    void reportDownload(int64_t received, int64_t total, int64_t generation, const UpdateFeed& feed);
    void reportInstalling(int64_t generation, const UpdateFeed& feed);
    // The swap while running, off the queue's thread: quarantine cleared, the running build replaced and
    // deleted, the staging folder removed; the task fails with the swap's error.
    quarn::Task<void> installStagedNow(const StagedUpdate& update) const;
    // The swap at quit, synchronous: only a build that waits (waitingForIdle or deferred), lies beside the
    // application, and is not on the public track under the manual policy. The quitting build stays
    // beside the new one; nothing is relaunched; errors are dropped.
    void installStagedUpdate();

    // The one-line English status of a state; none for idle.
    static std::optional<std::string> statusText(const State& state, const ReleaseTrack& track,
                                                 const std::optional<Clock::time_point>& lastChecked);
    std::optional<std::string> statusText() const;
    // "HH:mm" in local time.
    static std::string shortTime(Clock::time_point time);
    // "Dravik/1.5 (125; developer-id; beta)": the application's version and build, the channel and the
    // track's word (never a branch's slug).
    static std::string userAgent(AppDistribution channel, const ReleaseTrack& track,
                                 const UpdateConfiguration& configuration);

  private:
    struct CheckRun;
    struct FeedReply;

    void setState(State state) { state_.setIfChanged(std::move(state)); }
    void log(const std::string& line) const;
    // Writes to the track store; a settings file that cannot be written is logged, not fatal.
    void remember(const std::function<void()>& write) const;
    void scheduleTick();

    void performCheck(const std::shared_ptr<CheckRun>& run);
    void feedReplied(const std::shared_ptr<CheckRun>& run, int64_t generation,
                     quarn::Outcome<FeedReply> outcome);
    void betaOriginFeed(const std::shared_ptr<CheckRun>& run,
                        std::function<void(std::optional<UpdateFeed>)> done);
    void finishCheck(const std::shared_ptr<CheckRun>& run);
    // Cancels the running check's request and forgets it; its end still sets `lastChecked`.
    void cancelCheck();

    void stagingEnded(int64_t generation, const UpdateFeed& feed, quarn::Outcome<StagedUpdate> outcome);
    void holdInstall(const UpdateFeed& feed, std::function<void()> done);
    void holdStep(const UpdateFeed& feed, int64_t generation, std::function<void()> done);
    void waitForIdle(const UpdateFeed& feed, std::chrono::milliseconds limit, std::function<void()> done);
    void swapIn(int64_t generation, const UpdateFeed& feed);
    void installFailed(int64_t generation, const UpdateFeed& feed, const std::exception_ptr& error);
    bool answersBusy() const { return isBusy_ && isBusy_(); }

    quarn::MainQueue& queue_;
    quarn::Observable<State> state_;
    quarn::Observable<std::optional<std::string>> regressionAcknowledgedBuild_;
    quarn::Observable<ReleaseTrack> track_;
    quarn::Observable<std::optional<Clock::time_point>> lastChecked_;
    std::optional<std::string> autoOpenedInstallFor_;

    const UpdateConfiguration configuration_;
    const AppDistribution channel_;
    const std::string installedBuild_;
    const std::optional<std::string> branchSlug_;
    const std::filesystem::path appURL_;
    const FeedResolver feedResolver_;
    const TrackStore store_;

    std::function<void(const UpdateFeed&)> installer_;
    std::function<bool()> isBusy_;
    ActivationSource activationSource_;
    std::function<void()> terminate_;
    std::function<void(const std::filesystem::path&)> relaunch_;
    std::function<void(const std::string&)> log_;
    Pipeline pipeline_;
    std::chrono::duration<double> idlePoll_;
    OSVersion runningOS_;

    std::set<std::string> abandonedBuilds_;
    std::map<std::string, std::string> unsupportedBuilds_;
    int64_t generation_ = 0;
    int64_t checkSerial_ = 0;
    // Queue time when the last check started.
    std::optional<double> lastCheck_;
    std::shared_ptr<CheckRun> checkRun_;
    quarn::TimerHandle timer_;
    quarn::Subscription active_;
    bool started_ = false;
    std::optional<StagedUpdate> staged_;
    bool restartRequested_ = false;
    // The generation and build of the pipeline run under way, so that a second check that finds the same
    // build before the first progress report does not stage it into the same folder again.
    std::optional<std::pair<int64_t, std::string>> pipelineRun_;
};

} // namespace ota
