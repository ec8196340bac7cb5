#include "Dravik/UI/Demo/DemoWindow.h"

#include <QAbstractAnimation>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/Model/Shell/LaunchOptions.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Components/RunBinding.h"
#include "Dravik/UI/Demo/ControlBar.h"
#include "Dravik/UI/Demo/DemoHeader.h"
#include "Dravik/UI/Demo/DemoSlots.h"
#include "Dravik/UI/Demo/FlowScreen.h"
#include "Dravik/UI/Demo/NotesDrawer.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Demo/StepBar.h"
#include "Dravik/UI/Shell/LaunchAutomation.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Visual/UnavailableView.h"
#include "VelCore/Flows/CrewFlow.h"
#include "VelCore/Run/CallControl.h"
#include "VelCore/Session/VelSession.h"

namespace dravik {

namespace {

// How often and how many times the end of autoplay waits for the window to settle: at most about 3 s.
constexpr int settleCheckMilliseconds = 50;
constexpr int settleChecks = 60;

QFrame* demoDivider(QFrame::Shape shape, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Theme::separator());
    line->setPalette(palette);
    if (shape == QFrame::HLine)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

std::optional<vel::CallMode> callModeOf(std::optional<CallModeOption> option) {
    if (!option) return std::nullopt;
    return *option == CallModeOption::live ? vel::CallMode::live : vel::CallMode::recording;
}

} // namespace

DemoWindow::DemoWindow(std::shared_ptr<AppModel> model, std::string scenarioID, UserDefaults& defaults,
                       Actions actions, QWidget* parent)
    : DemoWindow(std::move(model), std::move(scenarioID), defaults, std::move(actions),
                 ScreenRegistry::shared(), parent) {}

DemoWindow::DemoWindow(std::shared_ptr<AppModel> model, std::string scenarioID, UserDefaults& defaults,
                       Actions actions, const ScreenRegistry& screens, QWidget* parent)
    : QWidget(parent), model_(model), scenarioID_(std::move(scenarioID)), defaults_(defaults),
      actions_(std::move(actions)), screens_(screens), zoom_(std::make_unique<DemoZoom>(model->queue())) {
    setObjectName("demo");
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(minimumSize);
    resize(defaultSize);
    auto found = scenario();
    setWindowTitle(QString::fromStdString(found ? found->title : scenarioID_));

    pages_ = new QStackedLayout(this);
    spinnerPage_ = new QWidget(this);
    // Waits for the run, not for a step.
    spinnerPage_->setProperty("spinsForOtherWork", true);
    auto* spinnerColumn = new QVBoxLayout(spinnerPage_);
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(new Spinner(32, spinnerPage_), 0, Qt::AlignCenter);
    spinnerColumn->addStretch(1);
    pages_->addWidget(spinnerPage_);

    noStepsPage_ = new UnavailableView(noStepsTitle, noStepsSymbol, {}, this);
    pages_->addWidget(noStepsPage_);

    layoutPage_ = new QWidget(this);
    column_ = new QVBoxLayout(layoutPage_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    middleRow_ = new QWidget(layoutPage_);
    middleRow_->setObjectName("middleRow");
    middleLayout_ = new QHBoxLayout(middleRow_);
    middleLayout_->setContentsMargins(0, 0, 0, 0);
    middleLayout_->setSpacing(0);
    sideDivider_ = demoDivider(QFrame::VLine, middleRow_);
    middleLayout_->addWidget(sideDivider_);
    // Header and step bar go in above, the control bar and the notes below, for each run.
    column_->addWidget(demoDivider(QFrame::HLine, layoutPage_));
    column_->addWidget(middleRow_, 1);
    column_->addWidget(demoDivider(QFrame::HLine, layoutPage_));
    pages_->addWidget(layoutPage_);
    pages_->setCurrentWidget(spinnerPage_);

    // The window shows what the model holds: a session that goes, or a catalog without the scenario,
    // brings the spinner back.
    keepWhileAlive(this, model->session().subscribe([this](const std::shared_ptr<vel::VelSession>& session) {
        watchStatuses(session);
        present();
    }));
    watchStatuses(model->session().get());
    installDemoZoom(*this);
}

DemoWindow::~DemoWindow() {
    *alive_ = false;
    statusesWatch_.cancel();
    // The pieces (zoom layer, side panel, bars) read the window's zoom state and settings: they go while
    // those still live, not in the base class's clean-up after them.
    while (auto* child = findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
}

QColor DemoWindow::tint() const {
    auto found = package();
    return tintColor(found ? found->color : std::string());
}

std::optional<vel::Scenario> DemoWindow::scenario() const {
    auto model = model_.lock();
    if (!model) return std::nullopt;
    auto session = model->session().get();
    if (!session) return std::nullopt;
    return session->catalog().scenario(scenarioID_);
}

std::optional<vel::VelPackage> DemoWindow::package() const {
    auto model = model_.lock();
    return model ? model->package(scenarioID_) : std::nullopt;
}

bool DemoWindow::isWaiting() const {
    return pages_->currentWidget() == spinnerPage_;
}

bool DemoWindow::showsNoSteps() const {
    return pages_->currentWidget() == noStepsPage_;
}

void DemoWindow::setShowNotes(bool shown) {
    if (showNotes_ == shown) return;
    showNotes_ = shown;
    if (notes_) notes_->setVisible(showNotes_);
    if (controlBar_) controlBar_->refresh();
}

void DemoWindow::setShowSide(bool shown) {
    if (showSide_ == shown) return;
    showSide_ = shown;
    applyShowSide();
    if (controlBar_) controlBar_->refresh();
    contentChanged();
}

void DemoWindow::setAutoAdvance(bool on) {
    if (auto_ == on) return;
    auto_ = on;
    if (controlBar_) controlBar_->refresh();
}

void DemoWindow::onContentChanged(std::function<void()> listener) {
    contentListeners_.push_back(std::move(listener));
}

void DemoWindow::contentChanged() {
    auto listeners = contentListeners_;
    for (auto& listener : listeners)
        listener();
}

void DemoWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window keeps the focus itself: left to Qt, the first text field (a question) takes it with its
    // text selected, and the bar's keys would type into it.
    if (!focusWidget()) setFocus(Qt::OtherFocusReason);
    if (!started_) start();
}

void DemoWindow::start() {
    if (started_ || closed_) return;
    auto model = model_.lock();
    if (!model) return;
    if (!model->session().get()) {
        // The session is still opening (it first ends what an earlier run left behind): a window shown
        // before it, such as a scripted launch's, starts once it is open instead of waiting for no run.
        if (!awaitingSession_) {
            awaitingSession_ = true;
            sessionWatch_ =
                model->session().subscribe([this](const std::shared_ptr<vel::VelSession>& session) {
                    if (session) start();
                });
        }
        return;
    }
    started_ = true;
    auto run = model->run(scenarioID_);
    const bool scripted = defaults_.string("demo") == scenarioID_;
    if (scripted) {
        auto* call = dynamic_cast<vel::CallControl*>(run.get());
        if (auto mode = callModeOf(LaunchOptions::callMode(defaults_)); call && mode) {
            call->setMode(*mode);
            call->setGuideIndex(static_cast<int>(defaults_.integer("callGuide")));
        }
    }
    // Shown once its mode is set: the notes read it.
    setRun(std::move(run));
    model->warmUp(scenarioID_);
    if (!scripted) return;
    for (double seconds : LaunchOptions::zoomTimes(defaults_))
        toggleDefaultZoom(seconds);
    if (defaults_.boolean("autoplay") && run_ && builtBlocked_) {
        // Nothing to play: the window says why the scenario cannot run here.
        whenSettled([this, id = scenarioID_] { reportAutoplayEnd(id); }, settleChecks, false);
        return;
    }
    if (defaults_.boolean("autoplay") && run_) {
        auto task = run_->autoplay(autoplayPause());
        if (task.isValid()) {
            autoplay_ = task;
            // Scripted launches take their pictures after this line (scripts/demo-shots).
            task.then(model->queue(),
                      [this, id = scenarioID_, alive = std::weak_ptr<bool>(alive_)](quarn::Outcome<void>) {
                          // The last step's outcome (a saved file, its preview) is drawn on the turns after
                          // it.
                          if (auto living = alive.lock(); living && *living)
                              whenSettled([this, id] { reportAutoplayEnd(id); }, settleChecks, false);
                      });
            // Only the approver's own press goes on from here, so autoplay rests; a scripted launch learns
            // that it now shows the screen waiting for the approver.
            if (auto crew = std::dynamic_pointer_cast<vel::CrewRun>(run_)) {
                approvalWatch_ = crew->awaitingDecision().subscribe(
                    [this, id = scenarioID_, said = false](const bool& awaiting) mutable {
                        if (!awaiting || said) return;
                        said = true;
                        whenSettled([line = "Dravik: 승인 기다림: " + id] { reportWait(line); }, settleChecks,
                                    false);
                    });
            } else {
                // Likewise a step that goes on only with a person's mark, signature or judgement.
                personWatch_ =
                    run_->state().awaited().subscribe([this, id = scenarioID_, said = false](
                                                          const std::optional<std::string>& awaited) mutable {
                        if (!awaited || said) return;
                        said = true;
                        whenSettled([line = "Dravik: 사람 기다림: " + id] { reportWait(line); }, settleChecks,
                                    false);
                    });
            }
        }
    }
}

std::function<void(int)> DemoWindow::autoplayPause() {
    auto hook = LaunchAutomation::testHooks().autoplayStepEnded;
    auto model = model_.lock();
    if (!hook || !model) return {};
    // Called on autoplay's thread: the hook runs on the main queue, and the next step waits for its resume
    // or for the window to go.
    return [hook, queue = &model->queue(), window = this, alive = std::weak_ptr<bool>(alive_)](int step) {
        struct Gate {
            std::mutex mutex;
            std::condition_variable opened;
            bool open = false;
        };
        auto gate = std::make_shared<Gate>();
        auto resume = [gate] {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
            gate->opened.notify_all();
        };
        queue->post([hook, window, alive, step, resume] {
            if (auto living = alive.lock(); living && *living)
                hook(*window, step, resume);
            else
                resume();
        });
        std::unique_lock lock(gate->mutex);
        while (!gate->open && !alive.expired())
            gate->opened.wait_for(lock, std::chrono::milliseconds(100));
    };
}

bool DemoWindow::showsSettled() const {
    for (const QObject* child : findChildren<QObject*>()) {
        // A scroll under way (the view following a result) has not reached what it shows.
        if (const auto* animation = qobject_cast<const QAbstractAnimation*>(child);
            animation && animation->state() == QAbstractAnimation::Running && animation->loopCount() != -1)
            return false;
        if (const auto* binding = dynamic_cast<const RunBinding*>(child); binding && binding->isPending())
            return false;
        // A picture still being decoded for a widget in view (a page's thumbnail).
        if (const auto* widget = qobject_cast<const QWidget*>(child);
            widget && widget->isVisible() && widget->property("pictureLoading").toBool())
            return false;
        if (const auto* preview = dynamic_cast<const PdfPreview*>(child);
            preview && preview->isVisible() && !preview->path().empty() &&
            (!preview->hasDocument() || !preview->hasDrawnPages()))
            return false;
    }
    return true;
}

void DemoWindow::whenSettled(std::function<void()> then, int turnsLeft, bool settledBefore) {
    // Settled on two checks in a row: widgets a layout took in are shown on the turn after.
    const bool settled = showsSettled();
    if (turnsLeft <= 0 || (settled && settledBefore)) {
        then();
        return;
    }
    QTimer::singleShot(settleCheckMilliseconds, this,
                       [this, then = std::move(then), turnsLeft, settled]() mutable {
                           whenSettled(std::move(then), turnsLeft - 1, settled);
                       });
}

void DemoWindow::reportAutoplayEnd(const std::string& id) {
    // What a scripted launch reads of the end besides the picture: each failed step's reason and what the
    // step button offers now.
    const auto statuses = run_->state().status().get();
    for (size_t step = 0; step < statuses.size(); ++step) {
        if (statuses[step].kind != vel::StepStatus::Kind::failed) continue;
        std::fprintf(stderr, "Dravik: 단계 실패: %s %zu %s\n", id.c_str(), step + 1,
                     statuses[step].error.c_str());
    }
    if (controlBar_)
        std::fprintf(stderr, "Dravik: 단계 버튼: %s %s\n", id.c_str(), controlBar_->primary().text.c_str());
    std::fprintf(stderr, "Dravik: 자동 재생 끝: %s\n", id.c_str());
    std::fflush(stderr);
}

void DemoWindow::reportWait(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void DemoWindow::toggleDefaultZoom(double seconds) {
    auto model = model_.lock();
    if (!model) return;
    // Not the window's: the time runs out after a close too, and then finds nothing to do.
    model->queue().postAfter(std::chrono::duration<double>(std::max(seconds, 0.0)),
                             [this, alive = std::weak_ptr<bool>(alive_)] {
                                 if (auto living = alive.lock(); living && *living) applyDefaultZoom();
                             });
}

void DemoWindow::applyDefaultZoom() {
    if (zoom_->shown().get()) {
        zoom_->setShown(std::nullopt);
        return;
    }
    if (auto named = defaults_.string("zoom")) {
        zoom_->setShown(*named);
        return;
    }
    auto targets = zoom_->targets().get();
    zoom_->setShown(targets.empty() ? std::nullopt : std::optional<std::string>(targets.front()));
}

void DemoWindow::restart() {
    auto model = model_.lock();
    if (!model || closed_) return;
    std::optional<std::pair<vel::CallMode, int>> noted;
    if (auto* call = dynamic_cast<vel::CallControl*>(run_.get()))
        noted = std::pair(call->mode(), call->guideIndex());
    if (autoplay_) autoplay_->cancel();
    autoplay_.reset();
    model->discardRun(scenarioID_);
    auto fresh = model->run(scenarioID_);
    zoom_->setShown(std::nullopt);
    if (auto* call = dynamic_cast<vel::CallControl*>(fresh.get()); call && noted) {
        call->setMode(noted->first);
        call->setGuideIndex(noted->second);
    }
    setRun(std::move(fresh));
}

std::optional<std::string> DemoWindow::nextScenarioID() const {
    auto model = model_.lock();
    if (!model) return std::nullopt;
    auto queue = model->showQueue().get();
    auto found = std::find(queue.begin(), queue.end(), scenarioID_);
    if (found == queue.end() || std::next(found) == queue.end()) return std::nullopt;
    return *std::next(found);
}

void DemoWindow::openNext(const std::string& scenarioID) {
    if (actions_.openDemo) actions_.openDemo(scenarioID);
    QWidget::close();
}

void DemoWindow::watchStatuses(const std::shared_ptr<vel::VelSession>& session) {
    statusesWatch_.cancel();
    if (session)
        statusesWatch_ = session->preparer().statuses().subscribe([this](const auto&) { present(); });
}

void DemoWindow::setRun(std::shared_ptr<vel::DemoRun> run) {
    run_ = std::move(run);
    present();
}

void DemoWindow::present() {
    if (closed_) return;
    auto found = run_ ? scenario() : std::nullopt;
    if (!found) {
        clearPieces();
        pages_->setCurrentWidget(spinnerPage_);
        return;
    }
    setWindowTitle(QString::fromStdString(found->title));
    // Every piece looks up the current and next step: a run without steps has nothing to show.
    if (found->steps.empty() || run_->state().stepCount() == 0) {
        clearPieces();
        pages_->setCurrentWidget(noStepsPage_);
        return;
    }
    auto model = model_.lock();
    const auto blocked = model ? model->blockedReason(*found) : std::nullopt;
    if (builtFor_ != run_.get() || blocked != builtBlocked_) buildPieces(*found);
    pages_->setCurrentWidget(layoutPage_);
}

void DemoWindow::clearPieces() {
    if (!builtFor_) return;
    builtFor_ = nullptr;
    builtBlocked_.reset();
    modeWatch_.cancel();
    for (auto& piece : pieces_)
        if (piece) piece->deleteLater();
    pieces_.clear();
    header_ = nullptr;
    stepBar_ = nullptr;
    flowScreen_ = nullptr;
    sidePanel_ = nullptr;
    controlBar_ = nullptr;
    notes_ = nullptr;
    contentChanged();
}

void DemoWindow::buildPieces(const vel::Scenario& scenario) {
    clearPieces();
    auto model = model_.lock();
    if (!model) return;
    builtFor_ = run_.get();
    builtBlocked_ = model->blockedReason(scenario);
    const QColor color = tint();
    const auto* call = dynamic_cast<const vel::CallControl*>(run_.get());
    const bool live = call && call->mode() == vel::CallMode::live;
    header_ = new DemoHeader(*model, scenario, package(), run_->sharedState(), color, layoutPage_);
    column_->insertWidget(0, header_);
    stepBar_ = new StepBar(run_->sharedState(), color, layoutPage_);
    column_->insertWidget(1, stepBar_);
    std::optional<FlowScreen::Blocked> blocked;
    if (builtBlocked_) blocked = FlowScreen::Blocked{*builtBlocked_, nextScenarioID().has_value()};
    flowScreen_ = new FlowScreen(run_, color, screens_, middleRow_, blocked);
    if (defaults_.string("demo") == scenarioID_) {
        // Which screen a scripted launch got: the placeholder shows a flow whose screen is missing.
        const char* shown = flowScreen_->isBlocked()       ? "blocked"
                            : flowScreen_->isPlaceholder() ? "placeholder"
                                                           : "screen";
        std::fprintf(stderr, "Dravik: 화면: %s %s\n", scenarioID_.c_str(), shown);
        std::fflush(stderr);
    }
    middleLayout_->insertWidget(0, flowScreen_, 1);
    sidePanel_ = makeDemoSidePanel({model, run_, color, defaults_}, middleRow_);
    sidePanel_->setFixedWidth(sidePanelWidth);
    middleLayout_->addWidget(sidePanel_);
    controlBar_ = new ControlBar(model, run_, color, bindings(), layoutPage_);
    column_->addWidget(controlBar_);
    notes_ = new NotesDrawer(scenario, run_->sharedState(), color, live, layoutPage_, builtBlocked_);
    notes_->setVisible(showNotes_);
    column_->addWidget(notes_);
    pieces_ = {header_, stepBar_, flowScreen_, sidePanel_, controlBar_, notes_};
    modeWatch_.cancel();
    if (auto* control = dynamic_cast<vel::CallControl*>(run_.get())) {
        // The screen's mode picker may change the mode after the pieces were built.
        modeWatch_ = control->onModeChange([this, scenario, built = builtFor_](vel::CallMode mode) {
            if (builtFor_ == built && notes_) rebuildNotes(scenario, mode == vel::CallMode::live);
        });
    }
    applyShowSide();
    contentChanged();
}

void DemoWindow::rebuildNotes(const vel::Scenario& scenario, bool live) {
    const int at = column_->indexOf(notes_);
    auto* fresh = new NotesDrawer(scenario, run_->sharedState(), tint(), live, layoutPage_, builtBlocked_);
    fresh->setVisible(showNotes_);
    std::replace(pieces_.begin(), pieces_.end(), QPointer<QWidget>(notes_), QPointer<QWidget>(fresh));
    column_->removeWidget(notes_);
    notes_->hide();
    notes_->deleteLater();
    notes_ = fresh;
    column_->insertWidget(at, notes_);
    contentChanged();
}

ControlBar::Bindings DemoWindow::bindings() {
    // The work a press starts may outlive this window; it then asks a dead window nothing.
    std::weak_ptr<bool> alive = alive_;
    auto living = [alive] {
        auto flag = alive.lock();
        return flag && *flag;
    };
    return {
        .autoAdvance = [this, living] { return living() && auto_; },
        .setAutoAdvance = [this](bool on) { setAutoAdvance(on); },
        .showNotes = [this] { return showNotes_; },
        .setShowNotes = [this](bool shown) { setShowNotes(shown); },
        .showSide = [this] { return showSide_; },
        .setShowSide = [this](bool shown) { setShowSide(shown); },
        .onRestart = [this] { restart(); },
        .onNextScenario = [this]() -> std::optional<std::function<void()>> {
            auto next = nextScenarioID();
            if (!next) return std::nullopt;
            return [this, id = *next] { openNext(id); };
        },
    };
}

void DemoWindow::applyShowSide() {
    sideDivider_->setVisible(showSide_);
    if (sidePanel_) sidePanel_->setVisible(showSide_);
}

void DemoWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (closed_ || !event->isAccepted()) return;
    closed_ = true;
    *alive_ = false;
    if (autoplay_) autoplay_->cancel();
    autoplay_.reset();
    run_.reset();
    if (auto model = model_.lock()) model->closeDemo(scenarioID_);
}

} // namespace dravik
