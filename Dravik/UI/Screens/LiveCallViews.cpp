/*
 * Builds the widgets of a live practice call: a guide card that suggests what to say next, a bar
 * with the call's phase, sound level and buttons, and a panel that stacks them with the ringing
 * card, the transcript and a start hint. Data flows one way: the panel watches the run and its
 * current call, and a change in either runs one refresh that hands the new state down. The card
 * keeps what it last showed, so repeated refreshes leave its body and a running transition alone.
 * User input goes back to the run through the two callbacks given to the bar.
 */
#include "Dravik/UI/Screens/LiveCallViews.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/LiveCallLook.h"
#include "Dravik/UI/Components/LevelMeter.h"
#include "Dravik/UI/Components/RunBinding.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/TranscriptBubbles.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/RingingCard.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"

namespace dravik {

namespace {

// Takes the colour by value, so the caller's colour keeps its own alpha.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

// Draws a body piece faded and shifted vertically, so that it can move while its layout keeps it in place.
class SlideFade : public QGraphicsOpacityEffect {
  public:
    explicit SlideFade(QObject* parent) : QGraphicsOpacityEffect(parent) {}
    double offset() const { return offset_; }
    // An unchanged offset returns early and costs no repaint. Otherwise the effect's bounds must
    // be recomputed before the repaint, because boundingRectFor depends on the offset.
    void setOffset(double offset) {
        if (offset == offset_) return;
        offset_ = offset;
        updateBoundingRect();
        update();
    }
    // Tells Qt where the shifted picture lands, so that this area is repainted. With an offset of
    // 30, a piece that fills 0 to 40 vertically is reported as 30 to 70.
    QRectF boundingRectFor(const QRectF& rect) const override { return rect.translated(0, offset_); }

  protected:
    // Shifts the painter and lets the base class apply the opacity. The widget's geometry stays
    // untouched, so the layout never sees the movement.
    void draw(QPainter* painter) override {
        painter->save();
        painter->translate(0, offset_);
        QGraphicsOpacityEffect::draw(painter);
        painter->restore();
    }

  private:
    double offset_ = 0;
};

// A value the presenter may pick, on a faint capsule of the tint.
class Chip : public QLabel {
  public:
    Chip(const QString& text, QColor tint, QWidget* parent) : QLabel(text, parent), tint_(tint) {
        setFont(Theme::font(TextStyle::callout));
        setContentsMargins(9, 3, 9, 3);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(tint_, 0.15));
        const QRectF box(rect());
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        // The base class opens its own painter on this widget, and a widget takes one active
        // painter at a time, so this one must end first. The text then lands on top of the
        // capsule.
        painter.end();
        QLabel::paintEvent(event);
    }

  private:
    QColor tint_;
};

} // namespace

// Lays out the suggested sentence and, when the step has options, one row per option: its name,
// then a chip for each value. A step with missing or empty options gets the sentence alone.
NextLine::NextLine(const vel::LiveGuide::Step& step, QColor tint, QWidget* parent)
    : QWidget(parent), tint_(tint) {
    setObjectName("nextLine");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(new SymbolLabel("지금, 대략 이렇게 말해 보세요", "mic.fill",
                                      Theme::font(TextStyle::caption, QFont::DemiBold), tint, tint, this));
    line_ = textLabel(qtext(step.say), TextStyle::title3, Theme::label(), QFont::DemiBold, this);
    line_->setWordWrap(true);
    column->addWidget(line_);
    if (step.options && !step.options->empty()) {
        auto* options = new QVBoxLayout;
        options->setSpacing(6);
        for (const auto& option : *step.options) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            // The name label is created without a parent. It gets one when the options layout
            // joins the column below, which is installed on this widget.
            row->addWidget(textLabel(qtext(option.name), TextStyle::caption, Theme::secondaryLabel()));
            std::vector<QString> values;
            for (const auto& value : option.values) {
                row->addWidget(new Chip(qtext(value), tint, this));
                values.push_back(qtext(value));
            }
            row->addStretch(1);
            // One entry per option, in row order, so chips_[0] holds the values of the first row,
            // even if that list is empty.
            chips_.push_back(values);
            options->addLayout(row);
        }
        column->addLayout(options);
    }
}

QString NextLine::line() const {
    return line_->text();
}

void NextLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(tint_, 0.35), 1));
    painter.setBrush(withAlpha(tint_, 0.08));
    // A one pixel pen is centred on its path, so the box is pulled in by half a pixel. At a width
    // of 200 the path runs from 0.5 to 199.5 and the stroke fills 0 to 200 without being clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

LiveGuideCard::LiveGuideCard(vel::LiveGuide guide, QColor tint, QWidget* parent)
    : QWidget(parent), guide_(std::move(guide)), tint_(tint) {
    setObjectName("liveGuideCard");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    // Reads guide_, since the parameter was moved from in the initializer list.
    auto* who = new SymbolLabel("당신은 · " + qtext(guide_.situation), "theatermasks",
                                Theme::font(TextStyle::callout, QFont::DemiBold), Theme::label(), tint, this);
    who->setObjectName("guideRole");
    header->addWidget(who);
    header->addStretch(1);
    counter_ = textLabel({}, TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, this);
    counter_->setObjectName("guideCounter");
    header->addWidget(counter_);
    column_->addLayout(header);
    // Gives the card its first body for the state without a call. It comes last because showState
    // needs counter_ and column_.
    showCall(nullptr);
}

// Flattens the call into plain values for showState. Without a call these are idle, not done and
// step 0, so null is a valid argument.
void LiveGuideCard::showCall(const std::shared_ptr<vel::LiveCall>& call) {
    showState(call != nullptr, call ? call->phase().get() : vel::LiveCall::Phase::idle,
              call && call->guideDone().get(), call ? call->guideStep().get() : 0);
}

// Decides between a hint and the line of the current step, and swaps the body only when that
// choice changed. The panel calls this on each refresh, including those caused by the sound level,
// so the early returns below keep a running transition from starting over.
void LiveGuideCard::showState(bool hasCall, vel::LiveCall::Phase phase, bool done, int step) {
    const int count = static_cast<int>(guide_.steps.size());
    auto counter = LiveCallLook::stepCounter(hasCall, phase, done, step, count);
    counter_->setVisible(counter.has_value());
    // Without a counter the text is emptied as well as hidden, so counterText() does not return a
    // stale value.
    counter_->setText(qtext(counter.value_or("")));
    const auto body = LiveCallLook::guideBody(hasCall, phase, done, step, count);
    if (body != LiveCallLook::GuideBody::nextLine) {
        if (hint_ && shownBody_ == static_cast<int>(body)) return;
        auto [symbol, text] = LiveCallLook::guideHint(body);
        auto* hint = new SymbolLabel(qtext(text), symbol, Theme::font(TextStyle::callout),
                                     Theme::secondaryLabel(), Theme::secondaryLabel(), this);
        hint->setObjectName("guideHint");
        hint->setWrapping();
        hint->setContentsMargins(0, 6, 0, 6);
        // Read before next_ is cleared: a leaving line moves up as it fades, while a leaving hint
        // fades in place.
        const bool leaveRises = next_ != nullptr;
        replaceBody(hint, false, leaveRises);
        hint_ = hint;
        next_ = nullptr;
        shownStep_ = -1;
        shownBody_ = static_cast<int>(body);
        return;
    }
    // The same step keeps its widget. Going from step 1 to step 2 passes this check and builds a
    // new line.
    if (next_ && shownStep_ == step) return;
    // Each step has a line of its own: the next one replaces the last.
    auto* line = new NextLine(guide_.steps[static_cast<size_t>(step)], tint_, this);
    const bool leaveRises = next_ != nullptr;
    replaceBody(line, true, leaveRises);
    next_ = line;
    hint_ = nullptr;
    shownStep_ = step;
    shownBody_ = static_cast<int>(body);
}

// Makes piece the body and retires the previous one, at once or with a cross-fade. The flags say
// whether the new piece comes up from below and whether the old one leaves upwards. Callers update
// next_, hint_ and the shown values afterwards.
void LiveGuideCard::replaceBody(QWidget* piece, bool rises, bool leaveRises) {
    // A swap may arrive while the last one still runs. Ending that first removes the piece already
    // leaving and brings the current body to rest, so at most two pieces are ever in motion.
    finishTransition();
    QWidget* old = body_;
    column_->addWidget(piece);
    body_ = piece;
    // The first body, set from the constructor, has nothing to replace and appears without a
    // transition.
    if (!old) return;
    // The old piece leaves the layout but stays where it was until it has faded.
    column_->removeWidget(old);
    // With animations off or the card not visible, the old piece goes immediately and the new one
    // stands at rest with no effect attached.
    if (!animationsEnabled() || !isVisible()) {
        old->hide();
        old->deleteLater();
        return;
    }
    leaving_ = old;
    auto* enter = new SlideFade(piece);
    enter->setOpacity(0);
    piece->setGraphicsEffect(enter);
    auto* leave = new SlideFade(old);
    old->setGraphicsEffect(leave);
    // The rise is the height of the line, so a new one comes up from the card's bottom edge.
    const double enterRise = rises ? std::max(piece->sizeHint().height(), 24) : 0;
    const double leaveRise = leaveRises ? std::max(old->height(), 24) : 0;
    enter->setOffset(enterRise);
    // Set explicitly because a QGraphicsOpacityEffect does not start fully opaque, and the old
    // piece would otherwise dim with a jump.
    leave->setOpacity(1);
    leave->setOffset(0);
    transition_ = new QVariantAnimation(this);
    transition_->setDuration(static_cast<int>(LiveCallLook::transitionSeconds * 1000));
    transition_->setStartValue(0.0);
    transition_->setEndValue(1.0);
    transition_->setEasingCurve(QEasingCurve::InOutQuad);
    // Both effects follow one progress value. With rises of 40 and a progress of 0.25, the new
    // piece has opacity 0.25 and sits 30 below its place, while the old one has opacity 0.75 and
    // sits 10 above. The lambda holds the effects as raw pointers, so the animation must be
    // stopped before either is deleted.
    connect(transition_, &QVariantAnimation::valueChanged, this,
            [enter, leave, enterRise, leaveRise](const QVariant& value) {
                const double done = value.toDouble();
                enter->setOpacity(done);
                enter->setOffset((1 - done) * enterRise);
                leave->setOpacity(1 - done);
                leave->setOffset(-done * leaveRise);
            });
    connect(transition_, &QVariantAnimation::finished, this, [this] { finishTransition(); });
    transition_->start();
}

// Brings a transition to its end state, whether it ran out or was cut short by the next swap.
// Without a transition it does nothing.
void LiveGuideCard::finishTransition() {
    if (!transition_) return;
    auto* transition = transition_;
    // Cleared before the rest, so that another call finds no transition and returns at once.
    transition_ = nullptr;
    transition->stop();
    // Deletion is deferred because this may run inside the animation's own finished signal.
    transition->deleteLater();
    if (leaving_) {
        leaving_->hide();
        leaving_->deleteLater();
        leaving_ = nullptr;
    }
    // Removing the effect also deletes it, and the body is then drawn directly at full opacity in
    // its layout place.
    if (body_) body_->setGraphicsEffect(nullptr);
}

// A null piece or one without an effect counts as fully opaque, which is the state after a
// transition; offsetOf answers 0 likewise.
double LiveGuideCard::opacityOf(const QWidget* piece) {
    auto* effect = piece ? dynamic_cast<const QGraphicsOpacityEffect*>(piece->graphicsEffect()) : nullptr;
    return effect ? effect->opacity() : 1.0;
}

double LiveGuideCard::offsetOf(const QWidget* piece) {
    auto* effect = piece ? dynamic_cast<const SlideFade*>(piece->graphicsEffect()) : nullptr;
    return effect ? effect->offset() : 0.0;
}

QString LiveGuideCard::counterText() const {
    return counter_->text();
}
bool LiveGuideCard::counterShown() const {
    // Asks whether the counter was hidden explicitly, not whether it is on screen, so the answer
    // also holds before the card's window is shown.
    return !counter_->isHidden();
}
QString LiveGuideCard::hintText() const {
    return hint_ ? hint_->text() : QString();
}

void LiveGuideCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::secondaryBackground());
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

// Builds all parts once; showCall later only switches their visibility and content. Buttons and
// shortcuts share one path, since a key press clicks the button, which runs the callback.
LiveCallBar::LiveCallBar(QColor tint, std::function<void()> endTurn, std::function<void()> hangUp,
                         QWidget* parent)
    : QWidget(parent), tint_(tint) {
    setObjectName("liveCallBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(14);
    symbol_ = new QLabel(this);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    spinner_ = new Spinner(18, this);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    text_ = textLabel({}, TextStyle::callout, Theme::label(), QFont::DemiBold, this);
    text_->setObjectName("liveCallText");
    text_->setWordWrap(true);
    texts->addWidget(text_);
    meter_ = new LevelMeter(tint, this);
    meter_->setFixedHeight(10);
    texts->addWidget(meter_);
    row->addLayout(texts, 1);
    endTurn_ = new PageButton("말 끝", PageButton::Style::bordered, tint, false, this);
    endTurn_->setLook(PageButton::Style::bordered, "return");
    endTurn_->setToolTip("스페이스 바: 기다리지 않고 바로 AI에게 넘깁니다");
    connect(endTurn_, &QPushButton::clicked, this, [endTurn] { endTurn(); });
    row->addWidget(endTurn_, 0, Qt::AlignVCenter);
    hangUp_ = new PageButton("여기서 그만", PageButton::Style::prominent, Theme::color(SystemColor::red),
                             false, this);
    hangUp_->setLook(PageButton::Style::prominent, "stop.fill");
    hangUp_->setToolTip(
        "esc: AI가 말하거나 생각하는 중이어도 바로 끊고, 지금까지 나눈 말로 통화를 정리합니다");
    connect(hangUp_, &QPushButton::clicked, this, [hangUp] { hangUp(); });
    row->addWidget(hangUp_, 0, Qt::AlignVCenter);
    // Window shortcuts of the buttons: a focused text field keeps its space as text.
    space_ = new QShortcut(QKeySequence(Qt::Key_Space), this);
    space_->setContext(Qt::WindowShortcut);
    connect(space_, &QShortcut::activated, endTurn_, [this] {
        // Checks visibility relative to the bar, so a button that the current phase hides cannot
        // be triggered by its key.
        if (endTurn_->isVisibleTo(this)) endTurn_->click();
    });
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    connect(escape_, &QShortcut::activated, hangUp_, [this] {
        if (hangUp_->isVisibleTo(this)) hangUp_->click();
    });
}

void LiveCallBar::showCall(const vel::LiveCall& call) {
    const auto look =
        LiveCallLook::phaseLook(call.phase().get(), call.aiEnded().get(), call.stoppedLooping().get());
    spinner_->setVisible(look.spinner);
    symbol_->setVisible(look.symbol.has_value());
    if (look.symbol) {
        // Red marks the microphone and grey the ended phone; other symbols take the tint.
        const QColor color = *look.symbol == "mic.fill"          ? Theme::color(SystemColor::red)
                             : *look.symbol == "phone.down.fill" ? Theme::secondaryLabel()
                                                                 : tint_;
        symbol_->setPixmap(SymbolIcon::pixmap(*look.symbol, 28, color, devicePixelRatioF()));
        SymbolIcon::markSymbol(symbol_, *look.symbol);
    }
    text_->setText(qtext(look.text));
    meter_->setVisible(look.meter);
    meter_->setLevel(call.level().get());
    endTurn_->setVisible(look.endTurnButton);
    hangUp_->setVisible(look.hangUpButton);
    // The shortcuts are switched along with their buttons, because an enabled one would take the
    // key from the rest of the window even with nothing to click.
    space_->setEnabled(look.endTurnButton);
    escape_->setEnabled(look.hangUpButton);
}

QString LiveCallBar::text() const {
    return text_->text();
}

void LiveCallBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(tint_, 0.07));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

// Creates the lower pieces together and lets refresh choose which are visible. The guide card is
// not built here, as it depends on the run's current guide.
LiveCallPanel::LiveCallPanel(std::shared_ptr<vel::CallRun> run, QColor tint, QWidget* parent)
    : QWidget(parent), run_(std::move(run)), tint_(tint) {
    setObjectName("liveCallPanel");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    ringing_ = new RingingCard(tint_, "02-555-****", this);
    column_->addWidget(ringing_);
    bar_ = new LiveCallBar(
        tint_, [run = run_] { run->endTurn(); }, [run = run_] { run->endLiveCall(); }, this);
    column_->addWidget(bar_);
    transcript_ = new TranscriptBubbles({}, {}, tint_, false, this);
    column_->addWidget(transcript_, 1);
    hint_ =
        new StartHint("person.wave.2", qtext(LiveCallLook::startHintText(run_->callerName())), tint_, this);
    column_->addWidget(hint_, 1);
    // This binding covers the run's own fields and stays for the panel's life. The fields of the
    // call need a second one, which watchCall replaces whenever the run gets another call.
    runBinding_ = new RunBinding(this, [this] { refresh(); });
    runBinding_->watch(run_->live());
    runBinding_->watch(run_->ringing());
    runBinding_->watch(run_->guideIndexField());
    runBinding_->watch(run_->state());
    refresh();
}

// Moves the call binding to the run's current call. The same call returns early, so a refresh
// caused by that call keeps its binding; with no call, none is left.
void LiveCallPanel::watchCall() {
    auto call = run_->live().get();
    if (call == watched_) return;
    watched_ = call;
    delete callBinding_;
    callBinding_ = nullptr;
    if (!call) return;
    callBinding_ = new RunBinding(this, [this] { refresh(); });
    callBinding_->watch(call->phase());
    callBinding_->watch(call->transcript());
    callBinding_->watch(call->level());
    callBinding_->watch(call->guideStep());
    callBinding_->watch(call->guideDone());
    callBinding_->watch(call->aiEnded());
    callBinding_->watch(call->stoppedLooping());
}

void LiveCallPanel::refresh() {
    // Comes first, so that a call that has just appeared is already watched when its values are
    // read below.
    watchCall();
    auto guide = run_->currentGuide();
    const int index = run_->guideIndex();
    // A card belongs to one guide, so it is dropped when the guide is gone or its index moved on.
    // Going from index 0 to 1 deletes the card here and builds a new one just below.
    if (guide_ && (!guide || guideShown_ != index)) {
        guide_->deleteLater();
        guide_ = nullptr;
    }
    if (guide && !guide_) {
        guide_ = new LiveGuideCard(*guide, tint_, this);
        // Position 0 keeps the guide above the ringing card, the bar, the transcript and the hint,
        // even though it is created after them.
        column_->insertWidget(0, guide_);
        guideShown_ = index;
    }
    auto call = run_->live().get();
    if (guide_) guide_->showCall(call);
    // Without a call an empty transcript and the idle phase stand in, so the choice below needs no
    // separate case.
    const auto heard = call ? call->transcript().get() : quarn::LiveTranscript{};
    const auto phase = call ? call->phase().get() : vel::LiveCall::Phase::idle;
    const auto failure = failureText(run_->state());
    const auto lower = LiveCallLook::lower(run_->ringing().get(), call != nullptr, phase,
                                           !heard.lines.empty(), failure.has_value());
    ringing_->setVisible(lower == LiveCallLook::Lower::ringing);
    // The bar and the transcript form one view and share a condition, while the ringing card and
    // the start hint each appear alone.
    bar_->setVisible(lower == LiveCallLook::Lower::call);
    transcript_->setVisible(lower == LiveCallLook::Lower::call);
    hint_->setVisible(lower == LiveCallLook::Lower::startHint);
    if (failure)
        hint_->setMessage("exclamationmark.triangle", qtext(*failure));
    else
        hint_->setMessage("person.wave.2", qtext(LiveCallLook::startHintText(run_->callerName())));
    if (call) {
        bar_->showCall(*call);
        transcript_->setLabels(run_->channelLabels());
        transcript_->setTranscript(heard);
    }
}

} // namespace dravik
