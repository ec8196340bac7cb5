/*
 * Shows the messages of a crew run as chat rows on the left and, on the right, its requirements,
 * check results and the decision left to a person. The constructor builds both sides, connects the
 * buttons to the run and watches its values. Each refresh passes the current values to
 * showMessages, showChecks and showStatus, which reuse widgets by index and add or delete the
 * surplus at the end. Scrolling has two paths that share the animation: a changed message count
 * leads to scrollToLast, while content that grows is followed by the scroll bar's range handler.
 */
#include "Dravik/UI/Screens/CrewView.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/CrewLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Components/Divider.h"
#include "Dravik/UI/Components/GrowingTextEdit.h"
#include "Dravik/UI/Components/LineSpinner.h"
#include "Dravik/UI/Components/RoundedGround.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// The switch has no default branch, so a compiler can warn when an enumerator is added without a
// case. A value without a case ends at the last return and gets the screen's tint.
QColor crewColor(CrewLook::MessageColor color, const QColor& tint) {
    switch (color) {
    case CrewLook::MessageColor::orange:
        return Theme::color(SystemColor::orange);
    case CrewLook::MessageColor::tint:
        return tint;
    case CrewLook::MessageColor::green:
        return Theme::color(SystemColor::green);
    case CrewLook::MessageColor::red:
        return Theme::color(SystemColor::red);
    case CrewLook::MessageColor::purple:
        return tintColor("purple");
    case CrewLook::MessageColor::blue:
        return Theme::color(SystemColor::blue);
    }
    return tint;
}

// Takes the color by value, so the caller's stays opaque. Alpha runs from 0 to 1: 0.08 gives a
// ground that is eight percent opaque.
QColor crewAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The pixel size is set last and replaces the size that came with the body style.
QFont crewFont(int pixelSize, bool monospaced) {
    QFont font = Theme::font(TextStyle::body);
    if (monospaced) font.setFamily(Theme::monospaceFontFamily);
    font.setPixelSize(pixelSize);
    return font;
}

SymbolLabel* crewLineLabel(const QString& text, const std::string& symbol, const QColor& color,
                           QWidget* parent) {
    auto* label = new SymbolLabel(text, symbol, Theme::font(TextStyle::callout), color, color, parent);
    label->setWrapping();
    return label;
}

} // namespace

// The icon parameter has been moved from by the time the body runs, so the body reads the member
// icon_.
CrewAvatar::CrewAvatar(std::string icon, QColor color, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), color_(std::move(color)) {
    setFixedSize(40, 40);
    SymbolIcon::markSymbol(this, icon_);
}

// Rows pass their look here at each refresh; returning on an equal look saves a repaint of an
// unchanged avatar.
void CrewAvatar::setLook(std::string icon, QColor color) {
    if (icon_ == icon && color_ == color) return;
    icon_ = std::move(icon);
    color_ = std::move(color);
    SymbolIcon::markSymbol(this, icon_);
    update();
}

void CrewAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(rect());
    const int symbol = Theme::pixelSize(TextStyle::title2);
    // The pixmap is made for the screen's pixel density but drawn into a rectangle in logical
    // pixels. The rectangle is centered: a symbol of 20 in the 40 wide circle would start at (40 -
    // 20) / 2 = 10.
    const QPixmap pixmap = SymbolIcon::pixmap(icon_, symbol, Qt::white, devicePixelRatioF());
    painter.drawPixmap(QRect((width() - symbol) / 2, (height() - symbol) / 2, symbol, symbol), pixmap);
}

// Builds the row with empty name and text and a ground without a color, then lets setMessage fill
// it, so a new row and an updated one go through the same code.
CrewMessageRow::CrewMessageRow(const vel::CrewMessage& message, QColor tint, QWidget* parent)
    : QWidget(parent), id_(message.id), tint_(std::move(tint)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    avatar_ = new CrewAvatar(message.icon, tint_, this);
    row->addWidget(avatar_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    name_ = textLabel({}, TextStyle::headline, Theme::label(), QFont::DemiBold, this);
    column->addWidget(name_);
    // bubble_ has to be a RoundedGround: setMessage casts it back with static_cast, which does not
    // check.
    auto* bubble = new RoundedGround(QColor(), 12, this);
    bubble_ = bubble;
    auto* inside = new QVBoxLayout(bubble_);
    inside->setContentsMargins(10, 10, 10, 10);
    inside->setSpacing(0);
    text_ = new QLabel(bubble_);
    // Message text is shown literally. With the default format QLabel would guess, and text that
    // looks like markup would be rendered as rich text.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Text and spinner share the bubble, and setMessage shows one or the other.
    spinner_ = new LineSpinner(bubble_);
    inside->addWidget(text_);
    inside->addWidget(spinner_, 0, Qt::AlignLeft);
    bubble_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(bubble_);
    row->addLayout(column, 1);
    setMessage(message);
}

// Can be called again and again on the same row: a message's text, color and icon may change while
// its place in the list stays. The optional failure is handed to bubbleText, which decides what
// the bubble says.
void CrewMessageRow::setMessage(const vel::CrewMessage& message, const std::optional<std::string>& failure) {
    id_ = message.id;
    const QColor color = crewColor(CrewLook::messageColor(message), tint_);
    avatar_->setLook(message.icon, color);
    name_->setText(QString::fromStdString(message.name));
    bubbleColor_ = crewAlpha(color, CrewLook::bubbleOpacity(message));
    static_cast<RoundedGround*>(bubble_)->setColor(bubbleColor_);
    const auto text = CrewLook::bubbleText(message, failure);
    // No value means the spinner; an empty string is still a value and would show an empty label
    // instead.
    spinner_->setVisible(!text);
    text_->setVisible(text.has_value());
    // The hidden label keeps its earlier text and font until a text arrives.
    if (!text) return;
    const QFont font = CrewLook::isMonospaced(message) ? crewFont(15, true) : crewFont(18, false);
    // Font and text are set only when they differ, so a refresh without news for this row does not
    // make its label wrap again.
    if (text_->font() != font) text_->setFont(font);
    const QString shown = QString::fromStdString(*text);
    if (text_->text() != shown) text_->setText(shown);
}

// The count callback is set up before the widgets exist, but it just queues scrollToLast. Giving
// the timer this as context drops the queued call if the view is destroyed first.
CrewView::CrewView(std::shared_ptr<vel::CrewRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent), messageCount_([this](const size_t&) {
          // On the next turn, once the new row has its place in the scroll range.
          QTimer::singleShot(0, this, [this] { scrollToLast(); });
      }) {
    setObjectName("crewView");
    auto* screen = new QHBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);

    // Has no parent yet; the scroll area takes ownership in setWidget below.
    conversationBody_ = new QWidget;
    auto* body = new QVBoxLayout(conversationBody_);
    body->setContentsMargins(22, 22, 22, 22);
    body->setSpacing(12);
    startHint_ = new StartHint("person.3", "[시작]을 누르면 원장님 요청이 에이전트들에게 갑니다",
                               this->tint(), conversationBody_);
    // With stretch 1 the hint fills the view while there are no messages. Once it is hidden, the
    // stretch after the list takes the spare height and the rows stay at the top.
    body->addWidget(startHint_, 1);
    messageList_ = new QVBoxLayout;
    messageList_->setContentsMargins(0, 0, 0, 0);
    messageList_->setSpacing(12);
    body->addLayout(messageList_);
    body->addStretch(0);
    conversation_ = new QScrollArea(this);
    conversation_->setWidget(conversationBody_);
    conversation_->setWidgetResizable(true);
    // A view that shows the end keeps showing it as the conversation grows (a new row, a message's text
    // laid out taller); one scrolled up to read stays where it is.
    QObject::connect(conversation_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        // Whether the reader was at the end is judged against the maximum before this change. With
        // an old maximum of 400 and a value of 400, growth to 460 moves the bar to 460; with a
        // value of 200 it stays at 200.
        QScrollBar* bar = conversation_->verticalScrollBar();
        const bool scrolling = animation_ && animation_->state() == QAbstractAnimation::Running;
        // During an animation the bar's value is somewhere on the way, so the animation's target
        // counts instead. Both comparisons allow one pixel of difference.
        const bool followed = scrolling ? animation_->endValue().toInt() >= shownMaximum_ - 1
                                        : bar->value() >= shownMaximum_ - 1;
        const bool grew = maximum > shownMaximum_;
        // Stored before the early return, so that a shrinking range and a reader who scrolled up
        // also leave the right basis for the next comparison.
        shownMaximum_ = maximum;
        if (!followed || !grew || rows_.empty()) return;
        // Moving the target lets the running animation go on to the new end; setting the bar
        // directly would be overwritten by its next step.
        if (scrolling)
            animation_->setEndValue(maximum);
        else
            bar->setValue(maximum);
    });
    conversation_->setFrameShape(QFrame::NoFrame);
    conversation_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    conversation_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    screen->addWidget(conversation_, 1);
    screen->addWidget(divider(Qt::Vertical, this));

    // The panel scrolls rather than squeezing its lines when the checks and the decision outgrow it.
    sideScroll_ = new QScrollArea(this);
    sideScroll_->setObjectName("crewSidePanel");
    sideScroll_->setFixedWidth(sidePanelWidth);
    sideScroll_->setWidgetResizable(true);
    sideScroll_->setFrameShape(QFrame::NoFrame);
    sideScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* side = new QWidget;
    sideScroll_->setWidget(side);
    auto* panel = new QVBoxLayout(side);
    panel->setContentsMargins(20, 20, 20, 20);
    panel->setSpacing(14);
    panel->addWidget(new SectionTitle("요구 사항", std::string("list.bullet"), side));
    // The requirements are listed once from the configuration; refresh does not touch them.
    for (const auto& requirement : this->run()->config().requirements) {
        auto* line = textLabel(QString::fromStdString("• " + requirement), TextStyle::callout, Theme::label(),
                               QFont::Normal, side);
        line->setWordWrap(true);
        panel->addWidget(line);
    }
    panel->addWidget(divider(Qt::Horizontal, side));
    panel->addWidget(new SectionTitle("검사 도구 결과", std::string("checkmark.seal"), side));
    checkList_ = new QVBoxLayout;
    checkList_->setContentsMargins(0, 0, 0, 0);
    checkList_->setSpacing(14);
    panel->addLayout(checkList_);
    // Takes the spare height between the checks and the status widgets, which keeps those at the
    // bottom of the panel while there is room.
    panel->addStretch(1);

    const QColor green = Theme::color(SystemColor::green);
    const QColor red = Theme::color(SystemColor::red);
    // This panel, reworkBox_ and appliedLabel_ are alternatives for the same place; showStatus
    // shows at most one of them.
    decisionPanel_ = new RoundedGround(crewAlpha(green, 0.08), 14, side);
    decisionPanel_->setObjectName("crewDecisionPanel");
    auto* decision = new QVBoxLayout(decisionPanel_);
    decision->setContentsMargins(14, 14, 14, 14);
    decision->setSpacing(8);
    decision->addWidget(new SymbolLabel("운영 반영은 사람만 정할 수 있어요", std::string("lock.shield"),
                                        Theme::font(TextStyle::headline, QFont::DemiBold), Theme::label(),
                                        Theme::label(), decisionPanel_));
    // Holds the heading, the list and the fix button together, so they appear and disappear as
    // one.
    differences_ = new QWidget(decisionPanel_);
    auto* differences = new QVBoxLayout(differences_);
    differences->setContentsMargins(0, 0, 0, 0);
    differences->setSpacing(8);
    differences->addWidget(textLabel("요구 사항과 다른 곳", TextStyle::callout, Theme::secondaryLabel(),
                                     QFont::Normal, differences_));
    differenceList_ = new QVBoxLayout;
    differenceList_->setContentsMargins(0, 0, 0, 0);
    differenceList_->setSpacing(8);
    differences->addLayout(differenceList_);
    fixButton_ =
        new PageButton("요구 사항대로 고치기", PageButton::Style::bordered, this->tint(), true, differences_);
    fixButton_->setLook(PageButton::Style::bordered, std::string("arrow.uturn.backward"));
    fixButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    differences->addWidget(fixButton_);
    decision->addWidget(differences_);
    decision->addWidget(
        textLabel("거절 사유", TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, decisionPanel_));
    reasonField_ = new GrowingTextEdit(2, 4, decisionPanel_);
    reasonField_->setPlaceholderText("거절 사유");
    reasonField_->setFont(Theme::font(TextStyle::callout));
    decision->addWidget(reasonField_);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    rejectButton_ = new PageButton("거절", PageButton::Style::prominent, red, true, decisionPanel_);
    rejectButton_->setLook(PageButton::Style::prominent, std::string("xmark.seal.fill"));
    // Starts without a title because the wording depends on whether there are differences;
    // showStatus sets it.
    approveButton_ = new PageButton({}, PageButton::Style::prominent, green, true, decisionPanel_);
    approveButton_->setLook(PageButton::Style::prominent, std::string("checkmark.seal.fill"));
    // Equal stretch and an expanding width give both buttons the same share of the row.
    for (auto* button : {rejectButton_, approveButton_}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1, Qt::AlignVCenter);
    }
    decision->addLayout(buttons);
    panel->addWidget(decisionPanel_);

    reworkBox_ = new RoundedGround(crewAlpha(Theme::color(SystemColor::orange), 0.08), 14, side);
    auto* rework = new QHBoxLayout(reworkBox_);
    rework->setContentsMargins(14, 14, 14, 14);
    rework->setSpacing(10);
    rework->addWidget(new Spinner(16, reworkBox_), 0, Qt::AlignVCenter);
    reworkText_ = textLabel({}, TextStyle::headline, Theme::label(), QFont::DemiBold, reworkBox_);
    reworkText_->setWordWrap(true);
    rework->addWidget(reworkText_, 1, Qt::AlignVCenter);
    panel->addWidget(reworkBox_);

    appliedLabel_ = new SymbolLabel("승인 뒤 반영됨", std::string("checkmark.circle.fill"),
                                    Theme::font(TextStyle::title3, QFont::DemiBold), green, green, side);
    panel->addWidget(appliedLabel_);
    screen->addWidget(sideScroll_);

    // The decisions go straight to the run, which checks each one's precondition again.
    connect(reasonField_, &QPlainTextEdit::textChanged, this,
            [this] { this->run()->setReason(reasonField_->text().toStdString()); });
    connect(fixButton_, &QPushButton::clicked, this, [this] { this->run()->fixToRequirements(); });
    // Rejects with the reason held by the run, which the field's textChanged handler above updates
    // at each edit.
    connect(rejectButton_, &QPushButton::clicked, this,
            [this] { this->run()->reject(this->run()->reason().get()); });
    connect(approveButton_, &QPushButton::clicked, this, [this] { this->run()->approve(); });

    const auto& crew = *this->run();
    binding().watch(crew.messages());
    binding().watch(crew.checks());
    binding().watch(crew.awaitingDecision());
    binding().watch(crew.approved());
    binding().watch(crew.applied());
    binding().watch(crew.fixingToRequirements());
    binding().watch(crew.rejections());
    binding().watch(crew.reason());
    // Flushed once the widgets and connections are in place, since refresh uses them without null
    // checks.
    binding().flush();
}

bool CrewView::decisionHasDifferences() const {
    return run()->awaitingOffRequirements();
}

// One copy of the messages serves both the rows and the count, so the two agree. The rows are
// brought up to date before the count is reported, because the scroll that follows goes to the
// last row.
void CrewView::refresh() {
    const auto messages = run()->messages().get();
    showMessages(messages);
    showChecks(run()->checks().get());
    showStatus();
    // Reacts to the number of messages and not to their text; a row that grows is handled by the
    // range handler. A change to zero is harmless, as scrollToLast returns when there are no rows.
    messageCount_.update(messages.size());
}

// Matches rows to messages by position. With three rows and five messages, rows 0 to 2 are updated
// and two are appended; with five rows and none left, all five are deleted.
void CrewView::showMessages(const std::vector<vel::CrewMessage>& messages) {
    startHint_->setVisible(messages.empty());
    // A message still being said when its step failed will get no words: that the step failed, and the
    // button that takes it again, stands in their place (the reason is in the bar).
    const auto& state = run()->state();
    // While a step runs there is no failure to show, so bubbles without words go back to waiting
    // when a failed step is taken again.
    const auto failure = state.isRunning() ? std::nullopt : failureText(state);
    for (size_t index = 0; index < messages.size(); ++index) {
        if (index < rows_.size()) {
            rows_[index]->setMessage(messages[index], failure);
            continue;
        }
        auto* row = new CrewMessageRow(messages[index], tint(), conversationBody_);
        // The constructor has already set the message, but without the failure, so a row created
        // after a failed step needs this second call.
        row->setMessage(messages[index], failure);
        messageList_->addWidget(row);
        rows_.push_back(row);
    }
    while (rows_.size() > messages.size()) {
        // Deleting the widget also takes it out of messageList_ and off its parent; the pointer
        // must leave rows_ right after, or it would dangle.
        delete rows_.back();
        rows_.pop_back();
    }
}

// Keeps one label per check line, matched by position as in showMessages.
void CrewView::showChecks(const std::vector<vel::CheckLine>& checks) {
    const QColor green = Theme::color(SystemColor::green);
    const QColor red = Theme::color(SystemColor::red);
    for (size_t index = 0; index < checks.size(); ++index) {
        const auto& check = checks[index];
        const QColor color = check.passed ? green : red;
        const std::string symbol = check.passed ? "checkmark.circle.fill" : "xmark.circle.fill";
        if (index >= checkLabels_.size()) {
            // The view is the parent just until the next line: adding the label to checkList_
            // moves it to the side panel, which that layout belongs to.
            checkLabels_.push_back(crewLineLabel({}, symbol, color, this));
            checkList_->addWidget(checkLabels_.back());
        }
        checkLabels_[index]->setText(QString::fromStdString(check.line));
        // Symbol and color are set on reused labels too, because the check at this position may
        // have gone from failed to passed since the last refresh.
        checkLabels_[index]->setSymbol(symbol);
        checkLabels_[index]->setColors(color, color);
    }
    while (checkLabels_.size() > checks.size()) {
        delete checkLabels_.back();
        checkLabels_.pop_back();
    }
}

// Picks one status area from the run's values and shows its widget. The decision panel's contents
// are filled in only while that panel is the one shown.
void CrewView::showStatus() {
    const auto& crew = *run();
    // Steps count from zero, so this asks about the fourth.
    const bool stepRunning = crew.state().statusOf(3).kind == vel::StepStatus::Kind::running;
    const auto area = CrewLook::statusArea(crew.awaitingDecision().get(), stepRunning, crew.approved().get(),
                                           !crew.rejections().get().empty(), crew.applied().get());
    decisionPanel_->setVisible(area == CrewLook::StatusArea::decision);
    reworkBox_->setVisible(area == CrewLook::StatusArea::rework);
    appliedLabel_->setVisible(area == CrewLook::StatusArea::applied);
    reworkText_->setText(QString::fromStdString(
        CrewLook::reworkText(crew.fixingToRequirements().get(), crew.config().approver)));
    // Must be worked out before decisionShown_ is overwritten. It is true on the refresh where the
    // decision appears and false on later ones while it stays, so the panel does not jump back
    // under someone who scrolled it. After a rework the next decision counts as new.
    const bool decisionAppears = area == CrewLook::StatusArea::decision && !decisionShown_;
    decisionShown_ = area == CrewLook::StatusArea::decision;
    // The hidden decision panel keeps its old contents; they are replaced when the decision comes
    // up again.
    if (area != CrewLook::StatusArea::decision) return;

    const bool differs = decisionHasDifferences();
    differences_->setVisible(differs);
    // Without differences the list is empty, and the loops below then remove the labels left from
    // an earlier decision.
    const auto failed = differs ? crew.failedCheckLines() : std::vector<std::string>{};
    const QColor red = Theme::color(SystemColor::red);
    for (size_t index = 0; index < failed.size(); ++index) {
        if (index >= differenceLabels_.size()) {
            differenceLabels_.push_back(crewLineLabel({}, "xmark.circle.fill", red, differences_));
            differenceList_->addWidget(differenceLabels_.back());
        }
        // Text is enough here: these lines are failures, so symbol and color stay as created.
        differenceLabels_[index]->setText(QString::fromStdString(failed[index]));
    }
    while (differenceLabels_.size() > failed.size()) {
        delete differenceLabels_.back();
        differenceLabels_.pop_back();
    }
    // The run's reason is what counts: the field is set from it, so a reason changed in the run
    // shows up here.
    reasonField_->setText(QString::fromStdString(crew.reason().get()));
    rejectButton_->setEnabled(crew.canReject());
    approveButton_->setEnabled(crew.canApprove());
    approveButton_->setText(QString::fromStdString(CrewLook::approveText(differs, crew.config().approver)));
    // The decision is what the approver acts on: when it appears below the fold, the panel brings its
    // buttons into view.
    if (decisionAppears) {
        // Waits for the next turn of the event loop, because the panel has just been made visible
        // and has no final place yet. The decision may be gone by then, hence the check inside.
        QTimer::singleShot(0, this, [this] {
            if (!decisionShown_) return;
            // Finishes the pending layout now, so that the scroll works with the panel's real
            // position and height.
            sideScroll_->widget()->layout()->activate();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // Aligned at the bottom because the buttons are the last thing in the decision panel;
            // with zero milliseconds it jumps without an animation.
            scrollIntoView(sideScroll_, decisionPanel_, Align::bottom, 0);
        });
    }
}

// Moves the conversation as little as needed to show the last row: not at all if it is already in
// view, otherwise down or up to its edge.
void CrewView::scrollToLast() {
    if (rows_.empty()) return;
    // The new row must be laid out, and the scroll range grown, before the scroll can reach it. The shared
    // scrollIntoView sizes the content to its own hint first, which re-wraps the bubbles at another width,
    // so the least scroll that shows the last row is worked out here at the width the rows have.
    conversationBody_->layout()->activate();
    // A null receiver delivers the waiting layout requests of all widgets, so nested rows and the
    // scroll area settle too, not just the body.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget* row = rows_.back();
    QScrollBar* bar = conversation_->verticalScrollBar();
    // A position inside the body is in the same units as the bar's value, so the two can be
    // compared directly.
    const int top = row->mapTo(conversationBody_, QPoint(0, 0)).y();
    const int viewHeight = conversation_->viewport()->height();
    int wanted = bar->value();
    // For example, with a view 500 high at value 100, a row at 580 that is 80 high ends at 660,
    // past 600, so wanted becomes 160.
    if (top + row->height() > wanted + viewHeight) wanted = top + row->height() - viewHeight;
    // Comes second so that the top wins for a row taller than the view. A row at 580 that is 700
    // high first gives 780, and this brings it back to 580, where the message starts.
    if (top < wanted) wanted = top;
    // The inner max keeps the upper bound from falling below the lower one, for which std::clamp
    // is undefined.
    wanted = std::clamp(wanted, bar->minimum(), std::max(bar->minimum(), bar->maximum()));
    // An earlier scroll may still be running; two animations on one bar would pull it to different
    // targets.
    if (animation_) animation_->stop();
    // With animations off, or when the bar is already there, no animation is created.
    if (!animationsEnabled() || bar->value() == wanted) {
        bar->setValue(wanted);
        return;
    }
    animation_ = new QPropertyAnimation(bar, "value", this);
    animation_->setDuration(250);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    animation_->setStartValue(bar->value());
    // The range handler reads this end value to tell whether the view is heading for the end, and
    // moves it if the content grows meanwhile.
    animation_->setEndValue(wanted);
    // The animation deletes itself when it finishes or is stopped, so finished ones do not pile up
    // under the view.
    animation_->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace dravik
