/*
 * Asks the feed of the followed track for its build, compares that with the installed one and
 * publishes the result as a state. A timer, an activation event or a caller begins a check, which
 * then runs as a chain of callbacks on the main queue: request, decoding, verdict, and for a
 * usable newer build the installer. `checkRun_` admits one check at a time. A result is shown only
 * while `generation_` still has the value read when the request was sent. A check that has begun
 * must end in `finishCheck`, which frees the slot and calls the waiters.
 */
#include "OTAUpdate/UpdateChecker.h"

#include <cstdlib>
#include <limits>
#include <mutex>

#include "OTAUpdate/AppInfo.h"
#include "OTAUpdate/BundleInfo.h"
#include "QuarnSupport/HttpClient.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"

namespace fs = std::filesystem;

namespace ota {

// A running check; `checkRun_` holds it until the check that still has the current serial ends.
struct UpdateChecker::CheckRun {
    // The value of `checkSerial_` when the run began, compared at its end before the slot is
    // cleared.
    int64_t serial = 0;
    // Needed beside the token: between `checkNow` and the posted start there is no request to
    // cancel yet, so the start looks at this flag.
    bool cancelled = false;
    // The request in flight, cancelled with the check.
    quarn::CancelToken request;
    // Moved out and called in order of arrival by `finishCheck`, after failed checks as well.
    std::vector<std::function<void()>> waiters;
};

struct UpdateChecker::FeedReply {
    long status = 0;
    std::string body;
    // Set when the body would pass the limit. `body` then holds only the pieces before that point
    // and must not be decoded.
    bool tooLarge = false;
};

namespace {

// Signed overflow is undefined, and a serial that wrapped round could match an older check, so the
// program stops before that happens.
void raiseCounter(int64_t& counter) {
    if (counter == std::numeric_limits<int64_t>::max()) {
        std::fputs("UpdateChecker: counter overflow\n", stderr);
        std::abort();
    }
    ++counter;
}

// Rethrows the stored exception to choose by its type, so `error` must not be null. The fallback
// runs inside the handler, where current_exception still refers to it.
std::string transportFailureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const quarn::NetworkError& network) {
        return network.description;
    } catch (...) {
        return quarn::QuarnError::describe(std::current_exception());
    }
}

// GET with the checker's time-out and user agent; the body is kept up to `maxFeedBytes`.
template <typename Reply> quarn::Task<Reply> fetchFeed(const std::string& url, const std::string& userAgent) {
    // The task owns copies of both strings, since it can outlive the caller's.
    return quarn::Task<Reply>::run([url, userAgent] {
        quarn::HttpRequest request{.url = url,
                                   .headers = {{"User-Agent", userAgent}},
                                   .connectTimeout = double(UpdateChecker::feedTimeout.count()),
                                   .idleTimeout = double(UpdateChecker::feedTimeout.count()),
                                   .httpsOnly = true};
        Reply reply;
        // The head is accepted whatever its status, because `feedReplied` judges it: a 404 has a
        // meaning of its own on a branch.
        auto response = quarn::HttpClient::shared().stream(
            request, [](const quarn::HttpResponse&) { return true; },
            [&reply](std::string_view data) {
                // Checked before appending, so the kept body never exceeds the limit; one of
                // exactly `maxFeedBytes` still fits.
                if (reply.body.size() + data.size() > UpdateChecker::maxFeedBytes) {
                    reply.tooLarge = true;
                    return false;
                }
                reply.body.append(data);
                return true;
            });
        reply.status = response.status;
        return reply;
    });
}

UpdateChecker::FeedResolver defaultResolver(AppDistribution channel,
                                            const UpdateConfiguration& configuration) {
    // Captures copies, because the resolver is kept by the checker and used long after the setup
    // is gone.
    return [channel, configuration](const ReleaseTrack& track) {
        switch (channel.value) {
        case AppDistribution::ota:
            return track.iosFeedURL(configuration);
        case AppDistribution::developerID:
            return track.macFeedURL(configuration);
        // These channels have no feed file chosen here and fall through to the plain iOS base
        // address.
        case AppDistribution::debug:
        case AppDistribution::store:
            break;
        }
        return configuration.iosBaseURL();
    };
}

} // namespace

UpdateChecker::Pipeline UpdateChecker::realPipeline() {
    return [](StageRequest request, quarn::MainQueue& queue) {
        return UpdateInstaller::stage(std::move(request.feed), std::move(request.appURL),
                                      std::move(request.installedBuild), std::move(request.userAgent),
                                      std::move(request.configuration), request.runningOS,
                                      std::move(request.onProgress), std::move(request.onInstalling), queue);
    };
}

std::shared_ptr<UpdateChecker> UpdateChecker::create(Setup setup, quarn::MainQueue& queue) {
    auto checker = std::make_shared<UpdateChecker>(Token(), std::move(setup), queue);
    // Set after construction, because a weak pointer to the checker needs a shared owner, which
    // does not exist inside the constructor. A strong pointer would form a cycle: the checker
    // would own a function that owns the checker.
    checker->installer_ = [weak = std::weak_ptr<UpdateChecker>(checker)](const UpdateFeed& feed) {
        if (auto self = weak.lock()) self->install(feed);
    };
    return checker;
}

// A resolver given in the setup wins over a fixed address, and a fixed address answers the same
// for each track. With neither, the channel decides. An invalid branch slug is dropped here and
// counts as none.
UpdateChecker::UpdateChecker(Token, Setup setup, quarn::MainQueue& queue)
    : queue_(queue), state_(State::idle(), queue), regressionAcknowledgedBuild_(std::nullopt, queue),
      track_(setup.track, queue), lastChecked_(std::nullopt, queue), configuration_(setup.configuration),
      channel_(setup.channel), installedBuild_(setup.installedBuild),
      branchSlug_(ReleaseTrack::validSlug(setup.branchSlug)), appURL_(setup.appURL),
      feedResolver_(setup.feedResolver ? setup.feedResolver
                    : setup.feedURL
                        ? FeedResolver([url = *setup.feedURL](const ReleaseTrack&) { return url; })
                        : defaultResolver(setup.channel, setup.configuration)),
      store_(setup.store), terminate_([] { std::exit(EXIT_SUCCESS); }),
      relaunch_([](const fs::path& app) { UpdateInstaller::relaunch(app); }), pipeline_(realPipeline()),
      idlePoll_(setup.configuration.idlePoll), runningOS_(OSVersion::running()) {}

// Drops the pending tick. A callback that is already queued finds its weak pointer empty and does
// nothing.
UpdateChecker::~UpdateChecker() {
    timer_.cancel();
}

UpdateChecker& UpdateChecker::shared() {
    static std::once_flag once;
    // Never destroyed: queued callbacks may still look for it while the program ends.
    static std::shared_ptr<UpdateChecker>* instance = nullptr;
    // Concurrent first callers wait here until the one instance is complete.
    std::call_once(once, [] {
        auto configuration = UpdateConfiguration::current();
        auto channel = AppDistribution::current();
        auto info = BundleInfo::mainInfo();
        std::optional<std::string> slug;
        if (auto entry = info.find(configuration.branchSlugKey); entry != info.end() && entry->is_string())
            slug = ReleaseTrack::validSlug(entry->get<std::string>());
        auto store = TrackStore::standard();
        auto track = store.initialTrack(slug);
        fs::path appURL;
        if (auto bundle = BundleInfo::mainBundle()) {
            appURL = *bundle;
        } else {
            // Outside a bundle the path of the executable takes its place. A failed read leaves
            // the path empty instead of throwing.
            std::error_code ignored;
            appURL = fs::read_symlink("/proc/self/exe", ignored);
        }
        Setup setup{.configuration = configuration,
                    .channel = channel,
                    .track = track,
                    .branchSlug = slug,
                    .installedBuild = AppInfo::build(info),
                    .appURL = appURL,
                    .store = store};
        instance = new std::shared_ptr<UpdateChecker>(create(std::move(setup), quarn::MainQueue::shared()));
    });
    return **instance;
}

void UpdateChecker::log(const std::string& line) const {
    if (log_) log_(line);
}

// A store that cannot be written must not break off a check or a state change: the failure is
// logged and the caller goes on, though the choice may be lost at the next start.
void UpdateChecker::remember(const std::function<void()>& write) const {
    try {
        write();
    } catch (...) {
        log("update: the track choice was not saved: " +
            quarn::QuarnError::describe(std::current_exception()));
    }
}

std::string UpdateChecker::feedURL() const {
    return feedResolver_(track_.get());
}

bool UpdateChecker::regressionUnacknowledged() const {
    auto current = state_.get();
    if (!current.is(State::Kind::regressed)) return false;
    // The acknowledgement belongs to one build: after acknowledging 120, a feed that falls back to
    // 118 counts as unacknowledged again. With none stored the comparison is unequal as well.
    return regressionAcknowledgedBuild_.get() != current.feed->build;
}

UpdatePolicy UpdateChecker::policy() const {
    return track_.get().policy(configuration_);
}

std::string UpdateChecker::userAgent(AppDistribution channel, const ReleaseTrack& track,
                                     const UpdateConfiguration& configuration) {
    // `storedName` is empty only for a branch, which the condition takes out before the
    // dereference. The slug itself is not sent, just the word "branch".
    std::string word =
        track.kind() == ReleaseTrack::Kind::branch ? "branch" : std::string(*track.storedName());
    return configuration.appName + "/" + AppInfo::version() + " (" + AppInfo::build() + "; " +
           std::string(channel.rawValue()) + "; " + word + ")";
}

void UpdateChecker::start() {
    quarn::requireMainThread(queue_, "UpdateChecker::start");
    // A second call does nothing, so there is one timer series and one activation source.
    if (!channel_.isSelfUpdating() || started_) return;
    started_ = true;
    // Runs as a task with its own copies, so the first check need not wait for the clean-up.
    quarn::Task<void>::run([appURL = appURL_, configuration = configuration_] {
        UpdateInstaller::removeLeftovers(appURL, configuration);
    });
    checkIfDue();
    if (activationSource_) {
        std::weak_ptr<UpdateChecker> weak = weak_from_this();
        quarn::MainQueue& queue = queue_;
        // `checkIfDue` insists on the main thread, so the callback only posts to the queue,
        // whichever thread it is called on. The queue is held by reference and must outlive the
        // activation source.
        active_ = activationSource_([weak, &queue] {
            queue.post([weak] {
                if (auto self = weak.lock()) self->checkIfDue();
            });
        });
    }
    scheduleTick();
}

void UpdateChecker::scheduleTick() {
    timer_ = queue_.postAfter(checkInterval, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // The next tick is armed before the check, so a check that is refused, during a download
        // for example, does not end the series. Ticks call `checkNow` directly and skip the
        // spacing of `checkIfDue`.
        self->scheduleTick();
        self->checkNow();
    });
}

void UpdateChecker::checkIfDue() {
    quarn::requireMainThread(queue_, "UpdateChecker::checkIfDue");
    if (!channel_.isSelfUpdating()) return;
    // Counts from the start of the last check, whatever its result, so frequent activations do not
    // repeat a failing request until the spacing has passed.
    if (lastCheck_ && queue_.now() - *lastCheck_ < double(checkSpacing.count())) return;
    checkNow();
}

void UpdateChecker::checkNow() {
    quarn::requireMainThread(queue_, "UpdateChecker::checkNow");
    if (!channel_.isSelfUpdating() || checkRun_) return;
    // In these states an update is already under way or waiting; a check would overwrite the state
    // with `checking` and lose sight of it.
    switch (state_.get().kind) {
    case State::Kind::downloading:
    case State::Kind::installing:
    case State::Kind::waitingForIdle:
    case State::Kind::deferred:
        return;
    default:
        break;
    }
    lastCheck_ = queue_.now();
    // A new serial for each check lets a cancelled one that ends late be told from its successor.
    raiseCounter(checkSerial_);
    auto run = std::make_shared<CheckRun>();
    run->serial = checkSerial_;
    checkRun_ = run;
    // Like a task bound to the queue: the check begins once the caller has returned.
    queue_.post([weak = weak_from_this(), run] {
        auto self = weak.lock();
        if (!self) return;
        // Cancelled before any request was sent; the waiters still have to be called.
        if (run->cancelled) return self->finishCheck(run);
        self->performCheck(run);
    });
}

void UpdateChecker::checkNowAndWait(std::function<void()> done) {
    quarn::requireMainThread(queue_, "UpdateChecker::checkNowAndWait");
    checkNow();
    if (!done) return;
    // Joins the check that is running or was just begun. If `checkNow` refused, `done` is posted
    // instead, so it is never called from within this function.
    if (checkRun_) {
        checkRun_->waiters.push_back(std::move(done));
    } else {
        queue_.post(std::move(done));
    }
}

void UpdateChecker::performCheck(const std::shared_ptr<CheckRun>& run) {
    // Read anew on each pass, because `feedReplied` calls this again for the same run after
    // leaving a branch.
    const int64_t generation = generation_;
    setState(State::checking());
    auto task = fetchFeed<FeedReply>(feedURL(), userAgent(channel_, track_.get(), configuration_));
    // Lets `cancelCheck` reach the request in flight; a second request of the same run replaces
    // it.
    run->request = task.token();
    task.then(queue_, [weak = weak_from_this(), run, generation](quarn::Outcome<FeedReply> outcome) {
        if (auto self = weak.lock()) self->feedReplied(run, generation, std::move(outcome));
    });
}

void UpdateChecker::feedReplied(const std::shared_ptr<CheckRun>& run, int64_t generation,
                                quarn::Outcome<FeedReply> outcome) {
    if (!outcome.succeeded()) {
        // A stale failure is not shown, yet the check is finished either way so that no waiter is
        // left hanging.
        if (generation_ == generation) setState(State::unavailable(transportFailureText(outcome.error())));
        return finishCheck(run);
    }
    if (generation_ != generation) return finishCheck(run);
    const FeedReply& reply = outcome.value();
    // Status 0: an answer that is not HTTP, read like a 2xx one.
    if (reply.status != 0 && (reply.status < 200 || reply.status > 299)) {
        auto track = track_.get();
        // The branch no longer has a feed. The track is left and the same run asks again with the
        // track then in force, so its waiters are called once, after the second answer.
        if (reply.status == 404 && track.kind() == ReleaseTrack::Kind::branch) {
            leaveBranch(track.slug());
            return performCheck(run);
        }
        setState(State::unavailable("HTTP " + std::to_string(reply.status)));
        return finishCheck(run);
    }

    UpdateFeed feed;
    try {
        // Thrown as a decoding error so that the handler below words it like any other unreadable
        // feed.
        if (reply.tooLarge) throw UpdateFeed::DecodeError::invalidJSON();
        std::optional<std::string> manifest;
        if (channel_ == AppDistribution::ota) manifest = "manifest.plist";
        feed = UpdateFeed::decode(reply.body, track_.get().feedBase(channel_, configuration_), manifest);
    } catch (const UpdateFeed::DecodeError& error) {
        setState(State::unavailable(error.description()));
        return finishCheck(run);
    }

    // A feed behind the installed build may mean that the build came from the beta track. The
    // second request finds that out before a regression is shown.
    if (configuration_.asksBetaOrigin &&
        updateVerdict(installedBuild_, feed.build) == UpdateVerdict::regressed) {
        betaOriginFeed(run, [weak = weak_from_this(), run, generation, feed](std::optional<UpdateFeed> beta) {
            auto self = weak.lock();
            if (!self) return;
            // Compared again, because the track may have changed while the second request was
            // running.
            if (self->generation_ == generation) {
                if (beta) {
                    self->setState(State::betaOrigin(feed, *beta));
                } else {
                    self->apply(feed);
                }
            }
            self->finishCheck(run);
        });
        // The callback finishes this check. Falling through would apply the feed early and finish
        // the run twice.
        return;
    }
    apply(feed);
    finishCheck(run);
}

void UpdateChecker::betaOriginFeed(const std::shared_ptr<CheckRun>& run,
                                   std::function<void(std::optional<UpdateFeed>)> done) {
    // A stored track or a recorded switch already tells where the user stands, so the question is
    // asked only when neither exists. `done` is then called at once, within this call.
    if (track_.get() != ReleaseTrack::publicTrack() || store_.track() || store_.switchedAtBuild())
        return done(std::nullopt);
    // Built by hand, because `userAgent` would report a plain public check; "public?beta" marks a
    // request to the beta feed from a build that follows the public track.
    const std::string userAgent = configuration_.appName + "/" + AppInfo::version() + " (" + installedBuild_ +
                                  "; " + std::string(channel_.rawValue()) + "; public?beta)";
    const std::string base =
        channel_ == AppDistribution::ota ? configuration_.iosBaseURL() : configuration_.macBase + "beta/";
    auto task = fetchFeed<FeedReply>(feedResolver_(ReleaseTrack::beta()), userAgent);
    run->request = task.token();
    task.then(queue_,
              [installed = installedBuild_, base, done = std::move(done)](quarn::Outcome<FeedReply> outcome) {
                  if (!outcome.succeeded()) return done(std::nullopt);
                  const FeedReply& reply = outcome.value();
                  // Stricter than `feedReplied`, which reads status 0 as success. Any failure here
                  // gives none, and the caller then treats the public feed as usual.
                  if (reply.tooLarge || reply.status == 0 || reply.status < 200 || reply.status > 299)
                      return done(std::nullopt);
                  try {
                      auto beta = UpdateFeed::decode(reply.body, base, std::nullopt);
                      auto verdict = updateVerdict(installed, beta.build);
                      // The installed build can come from beta only if beta has reached it. With
                      // 130 installed and public at 125, beta at 130 or 131 is passed on, while
                      // beta at 128 gives none.
                      if (verdict == UpdateVerdict::newer || verdict == UpdateVerdict::current)
                          return done(beta);
                  } catch (const UpdateFeed::DecodeError&) {
                  }
                  done(std::nullopt);
              });
}

void UpdateChecker::finishCheck(const std::shared_ptr<CheckRun>& run) {
    lastChecked_.setIfChanged(Clock::now());
    // A cancelled run has already lost the slot, perhaps to a newer check; the comparison keeps it
    // from clearing that one. The slot is freed before the waiters run, so a waiter may begin a
    // new check.
    if (checkSerial_ == run->serial && checkRun_ == run) checkRun_.reset();
    auto waiters = std::move(run->waiters);
    for (auto& waiter : waiters)
        waiter();
}

// Frees the slot at once, so the next check need not wait for the request to wind down. The
// waiters stay with the run and are called when its own callback reaches `finishCheck`.
void UpdateChecker::cancelCheck() {
    if (!checkRun_) return;
    checkRun_->cancelled = true;
    checkRun_->request.cancel();
    checkRun_.reset();
}

void UpdateChecker::apply(const UpdateFeed& feed) {
    quarn::requireMainThread(queue_, "UpdateChecker::apply");
    switch (updateVerdict(installedBuild_, feed.build)) {
    case UpdateVerdict::newer: {
        // The track has overtaken the installed build, so the note that excuses a lagging track is
        // no longer needed.
        remember([this] { store_.setSwitchedAtBuild(std::nullopt); });
        // The order matters: builds already recorded as unsupported come first, then the feed's
        // own requirement, then builds given up earlier. Only what passes all three reaches the
        // installer.
        if (auto known = unsupportedBuilds_.find(feed.build); known != unsupportedBuilds_.end())
            return setState(State::needsNewerOS(feed, known->second));
        if (auto minimum = feed.requiredSystemVersion(runningOS_))
            return setState(State::needsNewerOS(feed, *minimum));
        // Without this stop each periodic check would hand the same failing build to the installer
        // again.
        if (abandonedBuilds_.contains(feed.build))
            return setState(State::failed(feed, configuration_.texts.failedEarlier));
        setState(State::newer(feed));
        // Posted with copies, so the installer runs after this call has returned and the check
        // calling it has been finished.
        if (installer_) queue_.post([installer = installer_, feed] { installer(feed); });
        return;
    }
    case UpdateVerdict::current:
    case UpdateVerdict::unknown:
        setState(State::current());
        remember([this] { store_.setSwitchedAtBuild(std::nullopt); });
        return;
    case UpdateVerdict::regressed: {
        // Behind only because the user switched at a later build: that track has not caught up yet.
        auto switched = store_.switchedAtBuild();
        // Switched at 130 and offered 125: the track still has to catch up, so the state is
        // `awaitingTrack`. Switched at 120, updated to 130 and then offered 125: the track had
        // passed the switch, so it is a true regression.
        if (switched && updateVerdict(*switched, feed.build) == UpdateVerdict::regressed)
            return setState(State::awaitingTrack(feed));
        return setState(State::regressed(feed));
    }
    }
}

std::optional<std::string> UpdateChecker::statusText() const {
    return statusText(state_.get(), track_.get(), lastChecked_.get());
}

} // namespace ota
