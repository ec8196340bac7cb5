/*
 * Draws a demo run's state as a row of switches, status labels and one primary control, and turns
 * clicks and keys into calls on the run or on the window's bindings. Changes of the run, the model
 * and the preparer's statuses lead to refresh(), which reads the state afresh and stores primary_
 * and nextAction_. The step and next-scenario buttons act on those stored values, so they match
 * what was last drawn. Keys click their buttons and so take the same path.
 */
#include "Dravik/UI/Demo/ControlBar.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/Model/App/AppModelPrepareHost.h"
#include "Dravik/UI/Prepare/PrepareSheet.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Session/VelSession.h"

namespace dravik {

namespace {

// Builds the style sheet of the filled buttons from one tint. The colours are written as #AARRGGBB
// because the disabled ground carries its fading in the alpha: 0.4 becomes 66 in hex, so an opaque
// #FF336699 fades to #66336699. The pressed ground is the tint darkened by a factor of 1.2.
QString largeProminentStyle(const QColor& given) {
    const QColor tint = Theme::groundUnderWhite(given);
    QColor faded = tint;
    faded.setAlphaF(0.4f);
    return QString("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                   " padding: 8px 18px; font-weight: 600; }"
                   "QPushButton:pressed { background: %2; }"
                   "QPushButton:disabled { background: %3; color: rgba(255,255,255,0.85); }")
        .arg(tint.name(QColor::HexArgb), tint.darker(120).name(QColor::HexArgb), faded.name(QColor::HexArgb));
}

QPushButton* barButton(const QString& text, std::string_view symbol, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setIcon(SymbolIcon::icon(symbol, 16, Theme::label()));
    SymbolIcon::markSymbol(button, symbol);
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Changes the icon and the symbol mark together, so that the two never disagree on a button whose
// symbol depends on state.
void setSymbol(QPushButton* button, std::string_view symbol, const QColor& color) {
    button->setIcon(SymbolIcon::icon(symbol, 16, color));
    SymbolIcon::markSymbol(button, symbol);
}

// A key of the bar: plain, for the whole window, pressing `button` while it is shown and enabled.
QShortcut* barKey(Qt::Key key, QPushButton* button, QWidget* bar) {
    auto* shortcut = new QShortcut(QKeySequence(key), bar);
    // The key works wherever the focus is within the window, not only inside the bar.
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button, bar] {
        // A text field that has the focus keeps its typing.
        if (auto* focus = QApplication::focusWidget();
            focus && focus->testAttribute(Qt::WA_InputMethodEnabled))
            return;
        // Checked at the moment of the press, against the window, so a button hidden by itself or
        // by a parent in between does not react. click() emits the same signal as the mouse, so
        // the action is written once, in the button's handler.
        if (button->isVisibleTo(bar->window()) && button->isEnabled()) button->click();
    });
    return shortcut;
}

} // namespace

// Builds the row from left to right, then the keys, then draws once and subscribes. The bar shares
// ownership of the run but holds the model weakly, so later uses lock model_ and must cope with
// its being gone.
ControlBar::ControlBar(std::shared_ptr<AppModel> model, std::shared_ptr<vel::DemoRun> run, QColor tint,
                       Bindings bindings, QWidget* parent)
    : QWidget(parent), model_(model), run_(std::move(run)), tint_(tint), bindings_(std::move(bindings)) {
    setObjectName("controlBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(12);

    restart_ = barButton("처음부터", "arrow.counterclockwise", this);
    QObject::connect(restart_, &QPushButton::clicked, this, [this] {
        if (bindings_.onRestart) bindings_.onRestart();
    });
    row->addWidget(restart_);

    auto_ = new QCheckBox("자동 진행", this);
    auto_->setFont(Theme::font(TextStyle::caption));
    auto_->setFocusPolicy(Qt::NoFocus);
    // Set before the handler is connected, so the initial state is not reported back to the window
    // as a change.
    auto_->setChecked(bindings_.autoAdvance && bindings_.autoAdvance());
    QObject::connect(auto_, &QCheckBox::toggled, this, [this](bool on) {
        if (bindings_.setAutoAdvance) bindings_.setAutoAdvance(on);
    });
    row->addWidget(auto_);

    notes_ = barButton("발표자 노트", "text.bubble.fill", this);
    QObject::connect(notes_, &QPushButton::clicked, this, [this] {
        // The new value is the opposite of what the window reports now; the bar keeps no copy of
        // the switch that could drift from it.
        if (bindings_.setShowNotes && bindings_.showNotes) bindings_.setShowNotes(!bindings_.showNotes());
        refresh();
    });
    row->addWidget(notes_);

    side_ = barButton({}, "sidebar.right", this);
    side_->setToolTip("측정 패널");
    QObject::connect(side_, &QPushButton::clicked, this, [this] {
        if (bindings_.setShowSide && bindings_.showSide) bindings_.setShowSide(!bindings_.showSide());
    });
    row->addWidget(side_);
    // The stretch keeps the switches at the left and pushes the status area and the primary
    // control to the right edge.
    row->addStretch(1);

    const QColor red = Theme::color(SystemColor::red);
    failure_ =
        new SymbolLabel({}, "exclamationmark.triangle.fill", Theme::font(TextStyle::callout), red, red, this);
    // The only explanation the presenter gets: shown whole, the bar growing with it.
    failure_->setWrapping();
    failure_->setMaximumWidth(420);
    row->addWidget(failure_);
    const QColor secondary = Theme::secondaryLabel();
    unavailable_ =
        new SymbolLabel({}, "xmark.octagon", Theme::font(TextStyle::callout), secondary, secondary, this);
    unavailable_->setWrapping();
    unavailable_->setMaximumWidth(320);
    row->addWidget(unavailable_);
    prepare_ = barButton("준비", "arrow.down.circle", this);
    QObject::connect(prepare_, &QPushButton::clicked, this, [this] { openPreparation(); });
    row->addWidget(prepare_);
    message_ = textLabel({}, TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, this);
    row->addWidget(message_);
    // The step goes on only with a person's own input: said beside the button it keeps disabled.
    const QColor waiting = Theme::textColor(tint_);
    awaited_ = new SymbolLabel({}, "hand.raised", Theme::font(TextStyle::callout, QFont::DemiBold), waiting,
                               waiting, this);
    awaited_->setObjectName("awaited");
    row->addWidget(awaited_);

    step_ = new QPushButton(this);
    step_->setStyleSheet(largeProminentStyle(tint_));
    step_->setFont(Theme::font(TextStyle::body, QFont::DemiBold));
    step_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(step_, &QPushButton::clicked, this, [this] { startStep(); });
    row->addWidget(step_);
    nextScenario_ = new QPushButton("다음 시나리오", this);
    nextScenario_->setStyleSheet(largeProminentStyle(tint_));
    nextScenario_->setFont(Theme::font(TextStyle::body, QFont::DemiBold));
    nextScenario_->setFocusPolicy(Qt::NoFocus);
    setSymbol(nextScenario_, "forward.end.fill", Qt::white);
    // The handler runs a copy of the action: nextAction_ dies with the bar, and the function must
    // outlive its own call.
    QObject::connect(nextScenario_, &QPushButton::clicked, this, [this] {
        // The action closes the window, and this bar with it.
        if (auto action = nextAction_) (*action)();
    });
    row->addWidget(nextScenario_);
    end_ = new SymbolLabel("끝", "flag.checkered", Theme::font(TextStyle::body, QFont::DemiBold),
                           Theme::secondaryLabel(), Theme::secondaryLabel(), this);
    row->addWidget(end_);

    restartKey_ = barKey(Qt::Key_R, restart_, this);
    notesKey_ = barKey(Qt::Key_N, notes_, this);
    stepKey_ = barKey(Qt::Key_Right, step_, this);

    // refresh() touches the labels, buttons and shortcuts made above, so it cannot run any
    // earlier.
    refresh();
    const auto& state = run_->state();
    keepWhileAlive(this, state.status().subscribe([this](const auto&) { refresh(); }));
    keepWhileAlive(this, state.current().subscribe([this](const auto&) { refresh(); }));
    keepWhileAlive(this, state.message().subscribe([this](const auto&) { refresh(); }));
    keepWhileAlive(this, state.awaited().subscribe([this](const auto&) { refresh(); }));
    keepWhileAlive(this, model->showQueue().subscribe([this](const auto&) { refresh(); }));
    // A new session brings another preparer, so the watch on the statuses has to move to it before
    // the bar is drawn again.
    keepWhileAlive(this, model->session().subscribe([this](const auto&) {
        watchStatuses();
        refresh();
    }));
    watchStatuses();
}

// The watch's callback captures this, so it is cancelled before the members it would use are
// destroyed.
ControlBar::~ControlBar() {
    statusesWatch_.cancel();
}

// Follows the preparer of the current session. The old watch is cancelled first, even when there
// is no model or session to replace it, so a former session no longer redraws the bar.
void ControlBar::watchStatuses() {
    statusesWatch_.cancel();
    auto model = model_.lock();
    auto session = model ? model->session().get() : nullptr;
    // What the bar offers follows the statuses as they are read.
    if (session)
        statusesWatch_ = session->preparer().statuses().subscribe([this](const auto&) { refresh(); });
}

// Redraws the whole bar from current state and can be called at any time once the constructor has
// built the widgets. The status texts exclude one another in a fixed order: a blocked scenario, a
// failed step, an awaited input, the run's message.
void ControlBar::refresh() {
    const auto& state = run_->state();
    // If this changes the box, toggled fires and setAutoAdvance receives the value that was just
    // read. Without a binding the box is unchecked.
    auto_->setChecked(bindings_.autoAdvance && bindings_.autoAdvance());
    const bool notesShown = bindings_.showNotes && bindings_.showNotes();
    setSymbol(notes_, notesShown ? "text.bubble.fill" : "text.bubble", Theme::label());

    // Status area: why a scenario that cannot run here is not offered, else the failure of the current
    // step, else the run's message.
    auto model = model_.lock();
    const auto blocked = model ? model->blockedReason(state.scenario) : std::nullopt;
    // Asked before the status texts, because both the blocked text and the primary control depend
    // on whether a next scenario exists.
    nextAction_ = bindings_.onNextScenario ? bindings_.onNextScenario() : std::nullopt;
    const int current = state.current().get();
    const auto status = state.statusOf(current);
    // A blocked scenario hides the failure of its step: the block is the reason to show.
    const bool failed = !blocked && status.kind == vel::StepStatus::Kind::failed;
    failure_->setVisible(failed);
    // Starts out offering nothing, so the prepare button and the reason stay hidden unless one of
    // the two cases below fills it in.
    FailureOffer offer;
    if (blocked) offer.unavailable = BlockedLook::barText(*blocked, nextAction_.has_value());
    if (failed) {
        failure_->setText(qtext(status.error));
        // The tooltip repeats the error shown in the label.
        failure_->setToolTip(qtext(status.error));
        if (model) {
            auto session = model->session().get();
            const auto statuses = session ? session->preparer().statuses().get() : vel::Preparer::Statuses{};
            // The lambda tells whether the preparer has a status for a resource. Without a session
            // the map is empty, so it answers false for every id.
            offer = failureOffer(model->readiness(state.scenario), status.error,
                                 [&](const vel::ResourceID& id) { return statuses.contains(id); });
        }
    }
    prepare_->setVisible(offer.prepare);
    unavailable_->setVisible(offer.unavailable.has_value());
    unavailable_->setText(qtext(offer.unavailable.value_or(std::string())));
    const auto awaited = state.awaited().get();
    awaited_->setVisible(!blocked && !failed && awaited.has_value());
    awaited_->setText(awaited ? qtext(*awaited) : QString());
    auto message = state.message().get();
    // For example, when a step has set a message and also waits for input, only the awaited text
    // shows; the message comes back once the wait ends, if it is still set.
    message_->setVisible(!blocked && !failed && !awaited && message.has_value());
    message_->setText(message ? qtext(*message) : QString());

    // Kept as a member because startStep() and updateKeys() decide by it between redraws.
    primary_ = primaryControl(state, run_->isBusy(), nextAction_.has_value(), blocked.has_value());
    step_->setVisible(primary_.kind == PrimaryControl::Kind::step);
    nextScenario_->setVisible(primary_.kind == PrimaryControl::Kind::nextScenario);
    end_->setVisible(primary_.kind == PrimaryControl::Kind::end);
    // Only the control made visible above needs its look updated; the other two are hidden and are
    // set when their turn comes.
    switch (primary_.kind) {
    case PrimaryControl::Kind::step:
        step_->setText(qtext(primary_.text));
        setSymbol(step_, primary_.symbol, Qt::white);
        step_->setEnabled(primary_.enabled);
        break;
    case PrimaryControl::Kind::nextScenario:
        nextScenario_->setEnabled(primary_.enabled);
        break;
    case PrimaryControl::Kind::end: {
        // Green marks a finished run; an end reached otherwise stays in the secondary colour.
        const QColor color =
            primary_.finished ? Theme::readable(Theme::color(SystemColor::green)) : Theme::secondaryLabel();
        end_->setColors(color, color);
        break;
    }
    }
    updateKeys();
}

// Brings the shortcuts in line with their buttons. It runs at the end of refresh(), after primary_
// and the enabled state of the step button are set. The right arrow is live only while the primary
// control is an enabled step, not while it is the next scenario or the end.
void ControlBar::updateKeys() {
    restartKey_->setEnabled(restart_->isEnabled());
    notesKey_->setEnabled(notes_->isEnabled());
    stepKey_->setEnabled(primary_.kind == PrimaryControl::Kind::step && primary_.enabled);
}

// Public, so it checks for itself that a step is on offer. The run is asked again whether it is
// busy, because primary_ dates from the last refresh.
void ControlBar::startStep() {
    if (primary_.kind != PrimaryControl::Kind::step || run_->isBusy()) return;
    // Automatic advance is passed as a function, not as its present value; without a binding, a
    // function that returns false takes its place.
    run_->startWork(
        primary_.step, bindings_.autoAdvance ? bindings_.autoAdvance : [] { return false; });
    refresh();
}

// Opens at most one sheet at a time and does nothing once the model is gone. Closing deletes the
// sheet, which clears the QPointer sheet_, and that is what lets the next call open a new one.
void ControlBar::openPreparation() {
    auto model = model_.lock();
    if (!model || sheet_) return;
    auto* sheet = new PrepareSheet(std::make_shared<AppModelPrepareHost>(*model), {run_->state().scenario},
                                   tint_, {}, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks input to the demo window, this bar included, while the sheet is open.
    sheet->setWindowModality(Qt::WindowModal);
    sheet_ = sheet;
    sheet->show();
}

// The static cast holds because openPreparation() is the only place that sets sheet_, and it
// stores a PrepareSheet. The result is null after the sheet is deleted.
PrepareSheet* ControlBar::sheet() const {
    return static_cast<PrepareSheet*>(sheet_.data());
}

void ControlBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::barMaterial());
}

} // namespace dravik
