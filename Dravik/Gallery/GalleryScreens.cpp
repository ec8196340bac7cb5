/*
 * Renders the update, about, banner, demo and package screens to named pictures through the Shots
 * it is given. The helpers at the top build an update checker and an application model whose
 * outside effects are replaced by fixed answers, each with a temporary folder for its files. The
 * draw functions then push those models from state to state, let the interface catch up and take a
 * picture. Results arrive through the main queue, which moves only while events are processed, so
 * a step that waits has to spin the event loop instead of blocking.
 */
#include "Dravik/Gallery/GalleryScreens.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Shell/AboutView.h"
#include "Dravik/UI/Demo/ControlBar.h"
#include "Dravik/UI/Demo/DemoHeader.h"
#include "Dravik/UI/Demo/DemoWindow.h"
#include "Dravik/UI/Demo/NotesDrawer.h"
#include "Dravik/UI/Demo/StepBar.h"
#include "Dravik/UI/Shell/LeaseBanner.h"
#include "Dravik/UI/Shell/StateBanner.h"
#include "Dravik/UI/Pages/PackageView.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Update/UpdateBand.h"
#include "Dravik/UI/Update/UpdateOverlay.h"
#include "Dravik/UI/Update/UpdateRegressedView.h"
#include "Dravik/UI/Update/UpdateTrackMenu.h"
#include "Dravik/UI/Pages/VoiceToolCard.h"
#include "OTAUpdate/ReplacePlan.h"
#include "OTAUpdate/StagedUpdate.h"
#include "OTAUpdate/TrackStore.h"
#include "OTAUpdate/UpdateBand.h"
#include "OTAUpdate/UpdateChecker.h"
#include "OTAUpdate/UpdateConfiguration.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Lease/LocalModelLease.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/KeyValueStore.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Session/VelSession.h"
#include "VelCore/Voice/VoiceEngineLabels.h"

namespace dravik::gallery {

namespace {

namespace fs = std::filesystem;

// Lets the event loop (and with it the main queue) run until `done` holds, two seconds at most.
template <typename Done> void spinUntil(Done done) {
    // Running out of time is not reported: the caller goes on either way, so code that needs the
    // condition has to test it again, as drawDemoBars does with run().
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass handles what the change that satisfied `done` has itself posted, such as
    // layout and repaint events, before the caller takes a picture.
    QApplication::processEvents();
}

// For waits with no condition to test, such as a fade or the work left after a shutdown. It takes
// the full time even when nothing is pending.
void spinFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The version is derived from the build, so "125" gives version "1.125". Without a url the feed's
// own url stays empty.
ota::UpdateFeed sampleFeed(const std::string& build, std::optional<std::string> url = std::nullopt) {
    ota::UpdateFeed feed;
    feed.version = "1." + build;
    feed.build = build;
    feed.url = std::move(url);
    return feed;
}

// An update checker of an installed build "120" that never reaches a server: a feed is applied by hand,
// and its pipeline stages at once.
struct SampleChecker {
    // A slug makes this a branch build, as the track menu pictures need; without one the checker
    // has no branch. The temporary folder is a member and therefore exists before this body reads
    // its path.
    explicit SampleChecker(std::optional<std::string> slug = std::nullopt) {
        auto configuration = ota::UpdateConfiguration::current();
        configuration.publicPolicy = ota::UpdatePolicy::manual;
        // The feed address points at this machine, so even a stray fetch would not leave it. The
        // track store lives in memory, which keeps a track applied for one picture out of the
        // saved settings and out of the next checker.
        ota::UpdateChecker::Setup setup{
            .configuration = configuration,
            .channel = ota::AppDistribution::developerID,
            .branchSlug = std::move(slug),
            .installedBuild = "120",
            .feedURL = "http://127.0.0.1:9/feed.json",
            .appURL = fs::path(folder.path().toStdString()) / "Dravik.app",
            .store = ota::TrackStore{quarn::KeyValueStore::inMemory()},
        };
        checker = ota::UpdateChecker::create(std::move(setup), quarn::MainQueue::shared());
        // With both steps empty, a restart asked for by the checker neither ends the gallery's
        // process nor starts another.
        checker->setTerminate([] {});
        checker->setRelaunch([](const fs::path&) {});
        // The task keeps its own copy of the request, because it may run after this call has
        // returned. It only works out the plan and names the place where the expanded application
        // would lie; it downloads and unpacks nothing.
        checker->setPipeline([](ota::UpdateChecker::StageRequest request, quarn::MainQueue&) {
            return quarn::Task<ota::StagedUpdate>::run([request]() -> ota::StagedUpdate {
                ota::ReplacePlan plan(request.appURL, request.installedBuild, request.feed.build,
                                      request.configuration);
                return ota::StagedUpdate{request.feed, plan, plan.stagingURL / "expanded" / "Dravik.app",
                                         true};
            });
        });
    }

    // Declared before the checker so that it is destroyed after it: the application path given to
    // the checker lies in this folder, which is deleted with the object.
    QTemporaryDir folder;
    std::shared_ptr<ota::UpdateChecker> checker;
};

// The main window's content under the overlay: a plain page that shows where the band pushes it.
QWidget* sampleContent() {
    // Made without a parent; the overlay it is handed to takes it in as its content.
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(textLabel("홈", TextStyle::largeTitle, Theme::label(), QFont::Bold));
    column->addWidget(
        textLabel("패키지와 시나리오가 여기에 보입니다.", TextStyle::body, Theme::secondaryLabel()));
    // The stretch takes the spare height, so the two labels stay together at the top and any shift
    // caused by the band is easy to see.
    column->addStretch(1);
    return content;
}

// Takes a window's picture once it has been shown and laid out.
QPixmap pictureOf(QWidget& window) {
    // The first pass delivers the show and layout events, the second whatever those have posted in
    // turn. The window is left visible, so it can be pictured again after its state has changed.
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();
    return window.grab();
}

class SilentPath : public PathSource {
  public:
    // The callback is dropped, so this source never reports a network change; drawDemoBars goes
    // offline and online through handlePathUpdate instead.
    void start(std::function<void(bool)>) override {}
};

class CalmPressure : public PressureSource {
  public:
    // The callback is dropped here as well, and the level stays normal, so the real memory
    // pressure of the machine cannot alter a picture.
    void start(std::function<void()>) override {}
    Level level() const override { return Level::normal; }
};

// A run whose steps the gallery moves by hand.
class HandRun : public vel::DemoRun {
  public:
    // The run state is built from the scenario, so its steps are those of the catalog's scenario
    // although no work stands behind them.
    explicit HandRun(const vel::Scenario& scenario) : DemoRun(std::make_shared<vel::RunState>(scenario)) {}
    // Does nothing when asked to perform a step; the progress seen in the pictures comes from
    // direct calls on the RunState.
    void perform(int) override {}
    vel::Verdict verify() const override { return {}; }
};

// The application model over a catalog folder, in a data folder of its own, with nothing that reaches out.
std::shared_ptr<AppModel> sampleModel(const fs::path& catalog, const fs::path& folder) {
    ::setenv("DRAVIK_HOME", (folder / "data").c_str(), 1);
    ::setenv("QUARNCORE_HOME", (folder / "core").c_str(), 1);
    // The two variables set above belong to the whole process, replace earlier values and remain
    // set after this returns, so a later call points them at its own folder.
    auto services = AppServices::standard();
    // The callbacks capture the folder by value because they outlive this call inside the model,
    // where a captured reference would dangle. The directory itself belongs to the caller and has
    // to outlast the model.
    services.dataRoot = [folder] { return folder / "data"; };
    services.homeFolder = [folder] { return folder; };
    services.leasesFile = [folder] { return folder / "leases.json"; };
    services.configureUpdater = [] {};
    services.updateTrack = [] { return ota::ReleaseTrack::publicTrack(); };
    services.startUpdater = [](std::function<bool()>, auto) {};
    // The sync is answered without running, so the catalog on disk is used as it stands.
    services.runSync = [](vel::CatalogSync&) { return vel::CatalogSyncResult::upToDate(); };
    services.pathSource = [](quarn::MainQueue&) { return std::make_shared<SilentPath>(); };
    services.pressureSource = [](quarn::MainQueue&) { return std::make_shared<CalmPressure>(); };
    services.loadCatalog = [](const fs::path& root) { return vel::Catalog::load(root); };
    services.makeSession = [folder](std::shared_ptr<const vel::Catalog> loaded) {
        vel::VelSession::Options options;
        options.runtime.port = 9;
        // A fixed machine keeps the pictures the same wherever they are drawn. The sizes are in
        // bytes, 32 GiB being 34,359,738,368; the LL suffix matters, since that shift would
        // overflow a plain int.
        options.measure = [] { return quarn::MacProfile::make("Test CPU", 8, 32LL << 30, 24LL << 30); };
        options.defaults = quarn::KeyValueStore::inMemory();
        // The session's state goes to the temporary folder and its defaults to memory, so a
        // picture neither reads nor changes what the user has saved.
        options.stateFile = folder / "state.json";
        return std::make_shared<vel::VelSession>(std::move(loaded), std::move(options),
                                                 quarn::MainQueue::shared());
    };
    services.makeRun = [](const vel::Scenario& scenario, const vel::RunContext&) {
        return std::make_shared<HandRun>(scenario);
    };
    // Nine GiB, or 9,663,676,416 bytes. The cast comes before the shift because the result does
    // not fit in 32 bits.
    services.memoryUsed = [] { return int64_t{9} << 30; };
    services.swapUsed = [] { return int64_t{0}; };
    services.availableSpace = [](const fs::path&) { return std::optional<int64_t>(100'000'000'000); };
    services.setGuardTripped = [](bool) {};
    services.serverRunning = [](vel::VelSession&) { return false; };
    // The refresh finishes without asking the session anything, and the two empty lists below name
    // no text or voice model for any scenario.
    services.preparer.refresh = [](vel::VelSession&) { return quarn::Task<void>::run([] {}); };
    services.preparer.textModels = [](vel::VelSession&, const vel::Scenario&) {
        return std::vector<std::string>{};
    };
    services.preparer.voiceModels = [](vel::VelSession&, const vel::Scenario&) {
        return std::vector<vel::VoiceModel>{};
    };
    // The services are complete before they are moved into the model; changing the local copy
    // afterwards would have no effect on it. The session may not exist yet on return, so callers
    // wait for session() to become non-null.
    auto model = AppModel::create(std::move(services), quarn::MainQueue::shared());
    model->adopt(catalog);
    return model;
}

} // namespace

void drawUpdateScreens(const Shots& shots) {
    // Every state that has a band, as the checker words it.
    const auto track = ota::ReleaseTrack::publicTrack();
    // The host ends in the reserved domain "invalid", which does not resolve.
    const auto feed = sampleFeed("125", "https://downloads.dravik.invalid/Dravik-125.zip");
    // The name ends the picture's file name and has to be unique. The policy is part of a look
    // because the same deferred state is drawn under both the manual and the automatic policy.
    struct BandLook {
        const char* name;
        ota::UpdateState state;
        ota::UpdatePolicy policy;
    };
    // The downloading look stands at 3 of 10 MiB, 3,145,728 of 10,485,760 bytes, so its progress
    // is 30 percent.
    for (const BandLook& look : {
             BandLook{"needs-newer-os", ota::UpdateState::needsNewerOS(feed, "13.0"),
                      ota::UpdatePolicy::manual},
             BandLook{"awaiting-track", ota::UpdateState::awaitingTrack(feed), ota::UpdatePolicy::manual},
             BandLook{"downloading", ota::UpdateState::downloading(feed, 3 * 1048576, 10 * 1048576),
                      ota::UpdatePolicy::manual},
             BandLook{"installing", ota::UpdateState::installing(feed), ota::UpdatePolicy::manual},
             BandLook{"deferred-manual", ota::UpdateState::deferred(feed), ota::UpdatePolicy::manual},
             BandLook{"deferred-automatic", ota::UpdateState::deferred(feed), ota::UpdatePolicy::automatic},
             BandLook{"failed", ota::UpdateState::failed(feed, "연결이 끊겼어요"), ota::UpdatePolicy::manual},
         }) {
        // forState may give no band for a state and policy; the check has to come before the value
        // is dereferenced below.
        auto band = ota::UpdateBand::forState(look.state, track, look.policy);
        if (!band) continue;
        shots.save(std::string("update-band-") + look.name, UpdateBand::make(*band, [] {}), 900);
    }

    // The overlay over the main window's content: a ready build waiting for the restart, then the warning
    // that the server is behind this build.
    {
        // Declared before the overlay, which is built on this checker, so that the overlay is
        // destroyed first.
        SampleChecker sample;
        UpdateOverlay overlay(*sample.checker, sampleContent());
        overlay.resize(900, 420);
        overlay.show();
        // Build 125 is newer than the installed 120. Staging runs as a task, so the deferred state
        // is reached only once the event loop has delivered its result.
        sample.checker->apply(sampleFeed("125"));
        spinUntil([&] { return sample.checker->state().get().is(ota::UpdateState::Kind::deferred); });
        shots.savePicture("update-overlay-deferred", pictureOf(overlay));
        // Build 118 is below the installed 120, which is what brings up the warning.
        sample.checker->apply(sampleFeed("118"));
        // A non-null warning says only that the view exists, not that it is fully visible, hence
        // the fixed wait after it.
        spinUntil([&] { return overlay.warning() != nullptr; });
        // The warning fades in.
        spinFor(700);
        shots.savePicture("update-overlay-regressed", pictureOf(overlay));
        // Acknowledged, the warning fades out and leaves the content.
        if (auto* warning = overlay.warning()) {
            // Both pointers are tested because the wait above may have run out without a warning
            // appearing.
            if (auto* goOn = warning->continueButton()) goOn->click();
        }
        spinUntil([&] { return overlay.warning() == nullptr; });
        spinFor(700);
        shots.savePicture("update-overlay-acknowledged", pictureOf(overlay));
    }

    // The track menu of a branch build, on each track.
    for (const auto& [name, chosen] :
         {std::pair{"public", ota::ReleaseTrack::publicTrack()}, std::pair{"beta", ota::ReleaseTrack::beta()},
          std::pair{"branch", ota::ReleaseTrack::branch("voice-tools")}}) {
        // A new checker for each track, so that the choice made in one pass does not carry over
        // into the next.
        SampleChecker sample("voice-tools");
        // For "public" no track is applied, so that picture shows whatever track a fresh checker
        // of this branch build starts on.
        if (!(chosen == ota::ReleaseTrack::publicTrack())) sample.checker->applyTrack(chosen);
        QApplication::processEvents();
        shots.save(std::string("update-track-menu-") + name, new UpdateTrackMenu(*sample.checker, [] {}), 0);
    }
}

void drawAboutAndLease(const Shots& shots) {
    SampleChecker sample;
    // Builds the facts from fixed answers: the version text, the origin, which is the same for
    // whatever track is asked about, and the channel. Origin and channel are captured by value, as
    // the parameters are gone by the time the view calls back.
    auto facts = [](vel::BuildOrigin origin, ota::AppDistribution channel) {
        return BuildFacts{
            [] { return std::string("1.4 (120)"); },
            [origin](const ota::ReleaseTrack&) { return origin; },
            [channel] { return channel; },
        };
    };
    struct AboutLook {
        const char* name;
        vel::BuildOrigin origin;
        ota::AppDistribution channel;
    };
    // The last two looks differ only in the branch description, present in one and left out in the
    // other.
    for (const AboutLook& look : {
             AboutLook{"release", vel::BuildOrigin::production(), ota::AppDistribution::store},
             AboutLook{"beta", vel::BuildOrigin::beta(), ota::AppDistribution::developerID},
             AboutLook{"branch", vel::BuildOrigin::branch("voice-tools", "음성 도구 카드를 다시 그린다"),
                       ota::AppDistribution::developerID},
             AboutLook{"branch-no-description", vel::BuildOrigin::branch("voice-tools"),
                       ota::AppDistribution::developerID},
         }) {
        shots.save(std::string("about-") + look.name,
                   new AboutView(*sample.checker, facts(look.origin, look.channel)), AboutView::fixedWidth);
    }

    // The banner while another application has the local models.
    QTemporaryDir folder;
    // The lease carries this process's own id and keeps its file in the temporary folder, away
    // from any lease shared by running applications.
    quarn::LocalModelLease lease("com.quarn.dravik", "Dravik", static_cast<int32_t>(::getpid()),
                                 fs::path(folder.path().toStdString()) / "lease.json",
                                 [](const std::vector<std::string>&) {});
    // Placed in the window's column first, as the main window places it: a banner that is a window of its
    // own is not shown.
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* banner = new LeaseBanner(lease, column);
    stack->addWidget(banner);
    // The holder is filled in by hand and handed straight to the banner, so no second application
    // has to hold the lease. Its application id differs from the lease's own, which makes it
    // another application.
    quarn::LeaseHolder holder;
    holder.app = "com.quarn.velnote";
    holder.name = "Velnote";
    holder.pid = 4242;
    holder.models = {"qwen3.5:9b"};
    holder.since = std::chrono::system_clock::now();
    banner->present(holder);
    shots.save("lease-banner", column, 900);

    // The saved state's banner after a spoiled state file was moved aside.
    quarn::Observable<std::optional<std::string>> notice(std::nullopt);
    auto* stateColumn = new QWidget;
    auto* stateStack = new QVBoxLayout(stateColumn);
    stateStack->setContentsMargins(0, 0, 0, 0);
    // The notice is created empty and stays so; the text reaches the banner through present()
    // below.
    auto* stateBanner = new StateBanner(notice, stateColumn);
    stateStack->addWidget(stateBanner);
    stateBanner->present("저장된 상태를 읽을 수 없어 /home/presenter/.local/share/Dravik/state.json.bad-"
                         "20261213-012345에 옮겨 두었어요 — 준비 기록이 비었으니 준비한 것을 다시 확인해요");
    shots.save("state-banner", stateColumn, 900);
}

void drawDemoBars(const Shots& shots, const fs::path& catalog) {
    // Declared before the model so that it is removed after it, since the model's data, lease and
    // state files lie inside.
    QTemporaryDir folder;
    auto model = sampleModel(catalog, fs::path(folder.path().toStdString()));
    spinUntil([&] { return model->session().get() != nullptr; });
    UserDefaults defaults{{}, quarn::KeyValueStore::inMemory()};
    {
        // The inner block destroys the window before the model is shut down, while the defaults it
        // was given live on outside.
        DemoWindow window(model, "clinic-call", defaults, {});
        window.resize(DemoWindow::defaultSize);
        window.show();
        spinUntil([&] { return !window.isWaiting(); });
        // Reached without a run when the wait ran out or the catalog offers none for
        // "clinic-call"; it is reported and no demo picture is saved.
        if (!window.run()) {
            std::fprintf(stderr, "dravik-gallery: 시연 창에 실행이 없다: clinic-call\n");
            return;
        }
        // A reference into the window's run, valid only as long as that run lives; the looks below
        // all change this one state and so build on each other.
        vel::RunState& state = window.run()->state();
        // Pending events go first so that state changes reach the widgets. The whole window is
        // pictured before its parts, because pictureOf shows it and lays it out. For "start" this
        // gives demo-start, then demo-start-header, -steps and -controls.
        auto saveLook = [&](const std::string& look) {
            QApplication::processEvents();
            shots.savePicture("demo-" + look, pictureOf(window));
            shots.savePicture("demo-" + look + "-header", window.header()->grab());
            shots.savePicture("demo-" + look + "-steps", window.stepBar()->grab());
            shots.savePicture("demo-" + look + "-controls", window.controlBar()->grab());
            // The notes drawer may be absent or closed, and then its picture is left out.
            if (window.notes() && window.notes()->isVisible())
                shots.savePicture("demo-" + look + "-notes", window.notes()->grab());
        };

        // Before the first step, offline.
        model->handlePathUpdate(false);
        saveLook("start");

        // At work: the first step done with the engines it used, the second running; online.
        model->handlePathUpdate(true);
        state.begin(0);
        // Both engine uses are recorded while step 0 is running, 4.2 and 6.8 seconds, 11 in total.
        state.record(vel::VoiceEngineLabels::qwenASR(), "통화 받아쓰기", quarn::Usage{.totalSeconds = 4.2});
        state.record(quarn::EngineLabel{"ollama.qwen3.5:9b", "Qwen3.5 9B", "Ollama · qwen3.5:9b",
                                        quarn::EngineLabel::Kind::ollama},
                     "통화 정리", quarn::Usage{.totalSeconds = 6.8});
        state.finish(0);
        state.begin(1);
        saveLook("working");

        // A failed step, with the alert the presenter alone sees.
        state.fail(1, quarn::QuarnError("모델 서버에 연결하지 못했다: 127.0.0.1:11434"));
        state.addPresenterAlert("메모리가 부족해 모델을 내렸습니다");
        saveLook("failed");

        // Every step done.
        for (int step = 1; step < state.stepCount(); ++step) {
            // Starts at 1 because step 0 is already finished, and begins the failed step 1 anew;
            // with four steps it runs through 1, 2 and 3. The presenter's alert is not withdrawn
            // here.
            state.begin(step);
            state.finish(step);
        }
        saveLook("finished");
        // pictureOf left the window visible, so it is hidden before the end of the block destroys
        // it.
        window.hide();
    }
    model->shutdown();
    // Gives work queued by the shutdown a chance to run while the model and its folder still
    // exist.
    spinFor(100);
}

void drawPackagePage(const Shots& shots, const fs::path& catalog, const std::string& packageID) {
    QTemporaryDir folder;
    auto model = sampleModel(catalog, fs::path(folder.path().toStdString()));
    spinUntil([&] { return model->session().get() != nullptr; });
    // A new page for each width, so the narrow layout does not inherit anything from the wide one.
    for (int width : {1100, 760}) {
        PackageView page(*model, packageID, {});
        page.resize(width, 900);
        shots.savePicture("package-page-" + packageID + "-" + std::to_string(width), pictureOf(page));
    }
    model->shutdown();
    spinFor(100);

    // A 64-bit constant, as 64 times it is 68,719,476,736 bytes, beyond a 32-bit int.
    constexpr int64_t gib = int64_t{1} << 30;
    // The card needs no model and can therefore follow the shutdown. Its predicate answers false
    // for every voice model.
    shots.save("voice-card-280",
               new VoiceToolCard(voiceToolLines(64 * gib, {}, [](vel::VoiceModel) { return false; }),
                                 fs::path("LICENSE"), nullptr),
               280);
}

} // namespace dravik::gallery
