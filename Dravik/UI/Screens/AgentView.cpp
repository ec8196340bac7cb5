/*
 * Shows an agent run either as a chat with a panel of saved skills or as a black console, chosen
 * once in the constructor from the configured skin. The run's turns, skills, question and busy
 * state are watched, and AgentView::refresh draws them in the chat or hands over to
 * TerminalSkin::refresh. Both skins reuse widgets where they can, lay the content out at once, and
 * then compare a text form of what is shown to decide whether to scroll to the end. User actions
 * go the other way, as calls to ask or saveSkill on the run.
 */
#include "Dravik/UI/Screens/AgentView.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/AgentLook.h"
#include "Dravik/UI/Components/DisclosureGroup.h"
#include "Dravik/UI/Components/LineSpinner.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "VelCore/Engines/EngineHub.h"

namespace dravik {
namespace {

// Scales the colour's own alpha instead of replacing it: 0.5 applied to a colour at 0.8 gives 0.4.
QColor agentOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity * color.alphaF()));
    return color;
}

// The channels run from 0 to 255 but the alpha from 0 to 1, so opaque red is written rgba(255, 0,
// 0, 1).
QString agentColorText(const QColor& color) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

// A rounded ground for a bubble or a card.
QFrame* agentRoundedFrame(const QColor& fill, int radius, QWidget* parent = nullptr) {
    auto* frame = new QFrame(parent);
    frame->setObjectName("agentRounded");
    // The selector names this one frame. A QLabel is itself a QFrame, so a rule for plain QFrame
    // would also give the labels inside a ground and rounded corners.
    frame->setStyleSheet(QString("QFrame#agentRounded { background: %1; border-radius: %2px; }")
                             .arg(agentColorText(fill))
                             .arg(radius));
    return frame;
}

// A line one pixel thick, painted by filling the widget with its palette's window colour. Only the
// thickness is fixed; the layout stretches the length.
QFrame* agentRule(Qt::Orientation orientation, const QColor& color, QWidget* parent = nullptr) {
    auto* rule = new QFrame(parent);
    rule->setFrameShape(QFrame::NoFrame);
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, color);
    rule->setPalette(palette);
    if (orientation == Qt::Horizontal) {
        rule->setFixedHeight(1);
    } else {
        rule->setFixedWidth(1);
    }
    return rule;
}

// Gone from the screen at once: a widget left to deleteLater would still be drawn, over its successor,
// until the event loop turns.
void agentDiscard(QWidget* widget) {
    widget->hide();
    // Deferred deletion also keeps the widget valid if the refresh began inside one of its own
    // signals, such as a click on a console save button.
    widget->deleteLater();
}

// Empties a layout whose widgets sit directly in it, as the skill cards do. takeAt passes the item
// to the caller, and the item does not own its widget, so the two are disposed of separately.
// Widgets inside a nested layout would not be hidden or deleted here.
void agentClearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) agentDiscard(widget);
        delete item;
    }
}

// Lays the scrolled content out now rather than when the event loop turns: a streamed answer changes its
// label many times a second, and a label drawn at its old size in between shows its text cut.
void agentSettle(QScrollArea* area) {
    QWidget* content = area->widget();
    // Resizing during the first pass can make widgets further in ask for a new layout, and the
    // second pass takes those requests up. The null receiver delivers the pending layout requests
    // of all objects in this thread, not only those inside this area.
    for (int pass = 0; pass < 2; ++pass) {
        if (content->layout()) content->layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

// Flat console buttons written like the lines around them; the room on the right keeps the last letter
// clear of the edge.
QString agentConsoleButtonStyle(const QColor& color) {
    return QString("QPushButton { color: %1; border: none; background: transparent; text-align: left; "
                   "padding: 2px 10px 2px 0px; }")
        .arg(agentColorText(color));
}

// What the newest turn shows, as one text: the view follows the turn to its end whenever it changes.
std::string agentNewestTurnKey(const std::vector<vel::AgentTurn>& turns,
                               const std::vector<vel::AgentSkill>& skills) {
    // Cannot be confused with a turn's key, which contains at least its line breaks.
    if (turns.empty()) return {};
    const auto& turn = turns.back();
    // The whole answer is part of the key, so each streamed piece counts as a change, while steps
    // count by number only. The skill mark and the time are included because they change the
    // turn's footer after the answer is complete.
    std::string key = turn.id + '\n' + std::to_string(turn.steps.size()) + '\n' + turn.answer + '\n' +
                      (turn.done ? "done" : "") + (turn.asking ? "asking" : "") + '\n' +
                      turn.notice.value_or("") + '\n' +
                      vel::AnswerTime::of(turn, turns).description().value_or("") + '\n' +
                      std::to_string(static_cast<int>(vel::SkillMark::of(turn, skills).kind));
    return key;
}

// The reason the step the bar offers again failed with, or none.
std::optional<std::string> agentFailure(const vel::RunState& state) {
    const auto failed = failedStep(state);
    if (!failed) return std::nullopt;
    return state.statusOf(*failed).error;
}

// Sizes in points, drawn at one pixel per point like the rest of the application.

QFont agentMono(int points, QFont::Weight weight = QFont::Normal) {
    QFont font(Theme::monospaceFontFamily);
    font.setPixelSize(points);
    font.setWeight(weight);
    // The hint lets Qt choose another fixed-width font where the named family is not installed.
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Keeps the size and weight of the theme's style and swaps only the family, so monospaced text
// matches the ordinary text of the same style.
QFont agentMonoStyle(TextStyle style) {
    QFont font = Theme::font(style);
    font.setFamily(Theme::monospaceFontFamily);
    font.setStyleHint(QFont::Monospace);
    return font;
}

QLabel* agentWrappingLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = textLabel(text, font, color);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The console writes on black: its colours are its own, never darkened for a light ground.
QLabel* agentConsoleLabel(const QString& text, const QFont& font, const QColor& color, bool wraps = false) {
    auto* label = wraps ? agentWrappingLabel(text, font, color) : textLabel(text, font, color);
    // showLine compares this palette entry with the wanted colour to see whether a line must be
    // recoloured, so it has to hold exactly the colour passed in.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

// MARK: - Chat layout

AgentView::AgentView(std::shared_ptr<vel::AgentRun> agentRun, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(agentRun), std::move(tint), parent), newestTurn_([this](const std::string&) {
          // After the change has been laid out, so that the turn's end is known.
          QTimer::singleShot(0, this, [this] {
              // The timer fires after the change that set it, when the list may have been emptied,
              // so the turns are read afresh. With the view as the timer's context, nothing runs
              // once the view is destroyed.
              const auto turns = run()->turns.get();
              if (turns.empty()) return;
              // To the very end: the newest turn is the last thing in the list, margin and all.
              if (turnView(turns.back().id)) scrollIntoView(scroll_, scroll_->widget(), Align::bottom);
          });
      }) {
    // From here on terminal_ tells which skin is in use, and refresh branches on it. The chat's
    // members, such as scroll_, field_ and turnColumn_, are set up only by buildChat and must not
    // be touched with the console skin.
    if (run()->config.skin == vel::AgentConfig::Skin::terminal) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        terminal_ = new TerminalSkin(run(), this);
        layout->addWidget(terminal_);
    } else {
        buildChat();
    }
    // The watches start after the widgets are built, because refresh writes to the widgets without
    // checking that they exist.
    binding().watch(run()->turns);
    binding().watch(run()->skills);
    binding().watch(run()->question);
    binding().watch(run()->busy);
    binding().flush();
}

// Puts the conversation with its ask bar on the left and the skills panel, of fixed width, on the
// right. It installs a second layout on nothing but an empty view, so it runs once; turns and
// skill cards are filled in later by refreshTurns and refreshSkills.
void AgentView::buildChat() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* conversation = new QVBoxLayout;
    conversation->setSpacing(0);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // With the bar always present the viewport keeps its width, so the wrapped texts do not break
    // anew when the list outgrows the window.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* list = new QWidget;
    turnColumn_ = new QVBoxLayout(list);
    turnColumn_->setContentsMargins(22, 22, 22, 22);
    turnColumn_->setSpacing(16);
    startHint_ =
        new StartHint("bubble.left.and.text.bubble.right", "예시 질문을 누르거나 직접 물어보세요", tint());
    // The hint holds position 0 and the stretch stays last. refreshTurns relies on this when it
    // puts turn number index at position index + 1; a hidden hint still keeps its position.
    turnColumn_->addWidget(startHint_);
    turnColumn_->addStretch(1);
    scroll_->setWidget(list);
    conversation->addWidget(scroll_, 1);
    conversation->addWidget(agentRule(Qt::Horizontal, Theme::separator()));

    auto* askBar = new QWidget;
    auto* askColumn = new QVBoxLayout(askBar);
    askColumn->setContentsMargins(14, 14, 14, 14);
    askColumn->setSpacing(8);
    auto* exampleRow = new QHBoxLayout;
    for (const auto& example : run()->config.examples) {
        auto* button = new QPushButton(qtext(example));
        button->setFont(Theme::font(TextStyle::caption));
        // The example is captured by copy because the connection outlives the loop. It is asked
        // directly, without passing through the question field.
        connect(button, &QPushButton::clicked, this, [this, example] { run()->ask(example); });
        exampleRow->addWidget(button);
        examples_.push_back(button);
    }
    exampleRow->addStretch(1);
    askColumn->addLayout(exampleRow);
    auto* fieldRow = new QHBoxLayout;
    field_ = new QLineEdit;
    field_->setPlaceholderText("질문");
    field_->setFont(Theme::font(TextStyle::title3));
    // textEdited reports only the user's typing, not setText, so the text that refresh writes into
    // the field does not come back here as a new question.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { run()->question.setIfChanged(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
    fieldRow->addWidget(field_, 1);
    send_ = new QToolButton;
    send_->setAutoRaise(true);
    send_->setIcon(SymbolIcon::icon("arrow.up.circle.fill", 28, tint()));
    send_->setIconSize(QSize(28, 28));
    SymbolIcon::markSymbol(send_, "arrow.up.circle.fill");
    connect(send_, &QToolButton::clicked, this, [this] { submit(); });
    fieldRow->addWidget(send_);
    askColumn->addLayout(fieldRow);
    conversation->addWidget(askBar);
    row->addLayout(conversation, 1);
    row->addWidget(agentRule(Qt::Vertical, Theme::separator()));

    skillsPanel_ = new QWidget;
    skillsPanel_->setFixedWidth(skillsPanelWidth);
    auto* panelFrame = new QVBoxLayout(skillsPanel_);
    panelFrame->setContentsMargins(0, 0, 0, 0);
    // Many saved skills scroll rather than run past the window's bottom.
    auto* panelScroll = new QScrollArea;
    panelScroll->setWidgetResizable(true);
    panelScroll->setFrameShape(QFrame::NoFrame);
    // Without sideways scrolling the page keeps to the panel's width, and long skill texts wrap.
    panelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* panelPage = new QWidget;
    auto* panel = new QVBoxLayout(panelPage);
    panel->setContentsMargins(18, 18, 18, 18);
    panel->setSpacing(10);
    panel->addWidget(new SectionTitle("저장된 스킬", "wand.and.stars"));
    skillsHint_ =
        agentWrappingLabel("잘 된 답에서 [스킬로 저장]을 누르면 여기에 쌓이고, 같은 질문에 바로 씁니다.",
                           Theme::font(TextStyle::callout), Theme::secondaryLabel());
    // The button comes with each answer.
    skillsHint_->setProperty("buttonsShownLater", QStringList{"스킬로 저장"});
    panel->addWidget(skillsHint_);
    skillCards_ = new QVBoxLayout;
    skillCards_->setSpacing(10);
    // The cards have a layout of their own, so refreshSkills can clear it without touching the
    // title and the hint above.
    panel->addLayout(skillCards_);
    panel->addStretch(1);
    panelScroll->setWidget(panelPage);
    panelFrame->addWidget(panelScroll);
    row->addWidget(skillsPanel_);
}

// The cards in the order of the skills last shown. The list is empty with the console skin, which
// has no card layout.
std::vector<QWidget*> AgentView::skillCards() const {
    std::vector<QWidget*> cards;
    if (!skillCards_) return cards;
    for (int index = 0; index < skillCards_->count(); ++index)
        if (QWidget* card = skillCards_->itemAt(index)->widget()) cards.push_back(card);
    return cards;
}

// Null for a turn not on display yet. While refreshTurns runs, this still searches the views of
// the previous refresh, since the map is replaced only at its end.
AgentTurnView* AgentView::turnView(const std::string& id) const {
    const auto found = turnViews_.find(id);
    return found == turnViews_.end() ? nullptr : found->second;
}

void AgentView::submit() {
    // The run keeps the question when it takes it; a refusal leaves everything as it is.
    run()->ask(run()->question.get());
}

void AgentView::refresh() {
    if (terminal_) {
        terminal_->refresh();
        return;
    }
    const auto turns = run()->turns.get();
    const auto skills = run()->skills.get();
    const bool busy = run()->isBusy();
    const QString question = qtext(run()->question.get());
    // Writing the field only when it differs matters while the user types: setText moves the
    // cursor to the end and clears the undo history.
    if (field_->text() != question) field_->setText(question);
    for (auto* button : examples_)
        button->setEnabled(!busy);
    // A question of spaces alone leaves the button disabled. Return in the field does not pass
    // this check; there the run decides whether to take the question.
    send_->setEnabled(!busy && !field_->text().trimmed().isEmpty());
    refreshTurns(turns, skills);
    refreshSkills(skills);
    // The layout is settled before the key is compared, so a scroll set off by the new key works
    // with the sizes of the new content.
    agentSettle(scroll_);
    newestTurn_.update(agentNewestTurnKey(turns, skills));
}

// Matches turns to views by id, so a turn whose answer is still streaming keeps its widget, and
// with it an opened list of tool calls. Views whose turn has gone are discarded at the end.
void AgentView::refreshTurns(const std::vector<vel::AgentTurn>& turns,
                             const std::vector<vel::AgentSkill>& skills) {
    startHint_->setVisible(turns.empty());
    const bool busy = run()->isBusy();
    const auto failure = agentFailure(run()->state());
    std::map<std::string, AgentTurnView*> kept;
    for (size_t index = 0; index < turns.size(); ++index) {
        const auto& turn = turns[index];
        AgentTurnView* view = turnView(turn.id);
        if (!view) view = new AgentTurnView(run(), tint());
        // After the start hint, in turn order, before the closing stretch.
        if (turnColumn_->indexOf(view) != static_cast<int>(index) + 1) {
            // A new view has index -1 and comes here too; removing it then does nothing. If turn A
            // of A, B, C goes, B moves from 2 to 1 and C from 3 to 2. A's view slides to 3, behind
            // the others, and is discarded below.
            turnColumn_->removeWidget(view);
            turnColumn_->insertWidget(static_cast<int>(index) + 1, view);
        }
        // The failure describes the run as it stands now, so only the newest turn receives it: of
        // three turns, the one at index 2. Earlier turns without an answer must not take over its
        // reason.
        view->show(turn, vel::SkillMark::of(turn, skills), vel::AnswerTime::of(turn, turns), busy,
                   index + 1 == turns.size() ? failure : std::nullopt);
        kept.emplace(turn.id, view);
    }
    // Runs before turnViews_ is replaced, since the old map is the only record of the views that
    // have to go.
    for (auto& [id, view] : turnViews_) {
        if (!kept.contains(id)) agentDiscard(view);
    }
    turnViews_ = std::move(kept);
}

void AgentView::refreshSkills(const std::vector<vel::AgentSkill>& skills) {
    // Set ahead of the early return, so the hint is right on the first call as well, when the
    // shown list and the new one may both be empty.
    skillsHint_->setVisible(skills.empty());
    // Rebuilt only when the list changes, not on every piece of a streamed answer.
    if (shownSkills_ == skills) return;
    shownSkills_ = skills;
    // The cards hold no state of their own, so the whole column can be thrown away and built again
    // in the list's order.
    agentClearLayout(skillCards_);
    for (const auto& skill : skills) {
        auto* card = agentRoundedFrame(Theme::secondaryBackground(), 10);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(3);
        column->addWidget(
            agentWrappingLabel(qtext(skill.name), Theme::font(TextStyle::headline), Theme::label()));
        column->addWidget(agentWrappingLabel(qtext(skill.description), Theme::font(TextStyle::caption),
                                             Theme::secondaryLabel()));
        column->addWidget(agentWrappingLabel(qtext(AgentLook::skillCallsText(skill.calls)),
                                             agentMonoStyle(TextStyle::caption), tint()));
        skillCards_->addWidget(card);
    }
}

// MARK: - One turn

AgentTurnView::AgentTurnView(const std::shared_ptr<vel::AgentRun>& run, QColor tint, QWidget* parent)
    : QWidget(parent), run_(run), tint_(std::move(tint)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* questionRow = new QHBoxLayout;
    // The stretch in front pushes the question to the right edge, opposite the answer.
    questionRow->addStretch(1);
    auto* bubble = agentRoundedFrame(agentOpacity(tint_, 0.14), 14);
    auto* bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(12, 12, 12, 12);
    question_ = agentWrappingLabel({}, Theme::font(TextStyle::title3), Theme::label());
    bubbleLayout->addWidget(question_);
    questionRow->addWidget(bubble);
    column->addLayout(questionRow);

    pill_ = new Pill({}, "wand.and.stars", tint_, true);
    column->addWidget(pill_, 0, Qt::AlignLeft);

    tools_ = new DisclosureGroup({});
    tools_->header()->setIcon(SymbolIcon::icon("wrench.and.screwdriver", 16, Theme::label()));
    tools_->header()->setFont(Theme::font(TextStyle::callout));
    column->addWidget(tools_);

    auto* answerBubble = agentRoundedFrame(Theme::secondaryBackground(), 14);
    auto* answerLayout = new QVBoxLayout(answerBubble);
    answerLayout->setContentsMargins(14, 14, 14, 14);
    QFont answerFont = Theme::font(TextStyle::body);
    answerFont.setPixelSize(19);
    answer_ = agentWrappingLabel({}, answerFont, Theme::label());
    answerLayout->addWidget(answer_);
    spinner_ = new LineSpinner;
    // Spinner and answer take turns in the same bubble, so they share one font.
    spinner_->setFont(answerFont);
    answerLayout->addWidget(spinner_);
    column->addWidget(answerBubble);

    auto* footer = new QHBoxLayout;
    QFont timeFont = Theme::font(TextStyle::callout);
    timeFont.setStyleHint(QFont::Monospace);
    time_ = textLabel({}, timeFont, Theme::secondaryLabel());
    footer->addWidget(time_);
    warning_ = new SymbolLabel({}, "exclamationmark.triangle", Theme::font(TextStyle::caption),
                               Theme::color(SystemColor::orange), Theme::color(SystemColor::orange));
    footer->addWidget(warning_);
    footer->addStretch(1);
    save_ = new QPushButton(SymbolIcon::icon("wand.and.stars", 14, Theme::label()), "스킬로 저장");
    save_->setFont(Theme::font(TextStyle::caption));
    connect(save_, &QPushButton::clicked, this, [this] {
        // The view does not keep the run alive, and a click after the run has gone does nothing.
        // turn_ is read at the click and is therefore the turn as last shown, not as it was when
        // the button was made.
        if (auto run = run_.lock()) run->saveSkill(turn_);
    });
    footer->addWidget(save_);
    saved_ = new SymbolLabel("스킬로 저장됨", "checkmark", Theme::font(TextStyle::callout),
                             Theme::secondaryLabel(), Theme::secondaryLabel());
    footer->addWidget(saved_);
    column->addLayout(footer);
}

// Brings all parts of the view in line with the turn. It is called again for each refresh, many
// times while an answer streams, so the costly parts are rebuilt only when they differ.
void AgentTurnView::show(const vel::AgentTurn& turn, const vel::SkillMark& mark, const vel::AnswerTime& time,
                         bool busy, const std::optional<std::string>& failure) {
    turn_ = turn;
    const QString question = qtext(turn.question);
    if (question_->text() != question) question_->setText(question);

    pill_->setVisible(turn.skill.has_value());
    if (turn.skill) pill_->setLook(qtext("스킬 사용: " + *turn.skill), "wand.and.stars", tint_, true);

    tools_->setVisible(!turn.steps.empty());
    // Steps are compared by number alone, so streamed answer text does not rebuild the list. When
    // a third step joins two, all three entries are made again.
    if (turn.steps.size() != shownSteps_) {
        shownSteps_ = turn.steps.size();
        tools_->setTitle(qtext(AgentLook::toolCallsTitle(turn.steps)));
        auto* content = new QWidget;
        auto* entries = new QVBoxLayout(content);
        entries->setContentsMargins(0, 4, 0, 0);
        entries->setSpacing(8);
        for (const auto& step : turn.steps) {
            auto* entry = new QVBoxLayout;
            entry->setSpacing(2);
            entry->addWidget(agentWrappingLabel(qtext(AgentLook::callText(step.call)),
                                                agentMonoStyle(TextStyle::caption), tint_));
            auto* result = agentWrappingLabel(qtext(AgentLook::resultPreview(step.result.compactText())),
                                              agentMonoStyle(TextStyle::caption2), Theme::secondaryLabel());
            // Cuts a long result off after a fixed number of lines, with two pixels to spare: with
            // 3 lines at a spacing of 15 the limit would be 47 pixels.
            result->setMaximumHeight(
                result->fontMetrics().lineSpacing() * static_cast<int>(AgentLook::resultLines) + 2);
            entry->addWidget(result);
            entries->addLayout(entry);
        }
        tools_->setContent(content);
    }

    const auto shape = AgentLook::answerShape(turn);
    // A turn that ended without an answer says why in the answer's place, not with a bubble still typing.
    const auto missing = AgentLook::missingAnswer(turn, failure);
    // Exactly one of spinner and answer label is visible, decided by the shape alone.
    spinner_->setVisible(shape == AgentLook::AnswerShape::spinner);
    answer_->setVisible(shape != AgentLook::AnswerShape::spinner);
    // A real answer comes before the reason for a missing one, and the dots remain for a turn that
    // has neither. While the spinner shows, the text goes to the hidden label and does no harm
    // there.
    const QString answer = shape == AgentLook::AnswerShape::text ? qtext(turn.answer)
                           : missing                             ? qtext(*missing)
                                                                 : QString("…");
    if (answer_->text() != answer) answer_->setText(answer);

    const auto description = time.description();
    time_->setVisible(description.has_value());
    if (description) {
        time_->setText(qtext(*description));
        // The tint sets a time that is compared with another turn apart from a plain one.
        setTextColor(time_, time.isCompared() ? tint_ : Theme::secondaryLabel());
    }
    // A turn that ended without an answer says why; an answer with unbacked numbers names them.
    warning_->setVisible(turn.notice || !turn.unverified.empty());
    // One label serves both warnings, and the notice wins: a turn with a notice and unverified
    // numbers shows the notice alone.
    if (turn.notice) {
        warning_->setText(qtext(*turn.notice));
    } else if (!turn.unverified.empty()) {
        warning_->setText(qtext(AgentLook::unverifiedText(turn.unverified)));
    }

    // A mark has a single kind, so the button and the saved label never appear together, and with
    // other kinds both are hidden. While the run is busy the button stays in place but cannot be
    // pressed.
    save_->setVisible(mark.kind == vel::SkillMark::Kind::save);
    save_->setEnabled(!busy);
    saved_->setVisible(mark.kind == vel::SkillMark::Kind::saved);
}

// MARK: - Console skin

QColor TerminalSkin::green() {
    return QColor::fromRgbF(0.35f, 0.95f, 0.5f, 1.0f);
}

QColor TerminalSkin::amber() {
    return QColor::fromRgbF(1.0f, 0.75f, 0.2f, 1.0f);
}

TerminalSkin::TerminalSkin(std::shared_ptr<vel::AgentRun> run, QWidget* parent)
    : QWidget(parent), run_(std::move(run)), shownLines_([this](const QStringList&) {
          // Down to the prompt and the commands once the new lines are laid out.
          QTimer::singleShot(0, this, [this] { scrollIntoView(scroll_, scroll_->widget(), Align::bottom); });
      }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    overview_ = new QWidget;
    overview_->setAutoFillBackground(true);
    QPalette black = overview_->palette();
    black.setColor(QPalette::Window, Qt::black);
    overview_->setPalette(black);
    auto* cells = new QHBoxLayout(overview_);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(0);
    // The cells are read from the run once, at construction; refresh does not update them.
    for (const auto& [label, value] : run_->overview()) {
        auto* cell = new QWidget;
        auto* cellRow = new QHBoxLayout(cell);
        cellRow->setContentsMargins(0, 0, 0, 0);
        cellRow->setSpacing(0);
        auto* texts = new QVBoxLayout;
        texts->setContentsMargins(14, 14, 14, 14);
        texts->setSpacing(2);
        texts->addWidget(agentConsoleLabel(qtext(label), agentMono(13), amber()));
        texts->addWidget(agentConsoleLabel(qtext(value), agentMono(28, QFont::Bold), green()));
        cellRow->addLayout(texts, 1);
        cellRow->addWidget(agentRule(Qt::Vertical, agentOpacity(amber(), 0.3)));
        cells->addWidget(cell, 1);
    }
    // Without values the strip is hidden, while the rule beneath it remains.
    overview_->setVisible(!run_->overview().empty());
    column->addWidget(overview_);
    column->addWidget(agentRule(Qt::Horizontal, agentOpacity(amber(), 0.4)));

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    page->setPalette(black);
    console_ = new QVBoxLayout(page);
    console_->setContentsMargins(18, 18, 18, 18);
    console_->setSpacing(10);
    header_ = agentConsoleLabel({}, agentMono(18), amber());
    console_->addWidget(header_);
    // The lines live in a widget of their own between header and prompt. refresh can therefore
    // append at the end of turnLayout_ without knowing where the prompt and the commands sit.
    turnLines_ = new QWidget;
    turnLayout_ = new QVBoxLayout(turnLines_);
    turnLayout_->setContentsMargins(0, 0, 0, 0);
    turnLayout_->setSpacing(10);
    console_->addWidget(turnLines_);

    auto* promptRow = new QHBoxLayout;
    promptRow->setSpacing(0);
    promptRow->addWidget(
        textLabel(qtext(AgentLook::consolePrompt(run_->config.org)), agentMono(18), Qt::white));
    input_ = new QLineEdit;
    input_->setFrame(false);
    input_->setFont(agentMono(18));
    input_->setStyleSheet("QLineEdit { background: black; color: white; border: none; }");
    connect(input_, &QLineEdit::returnPressed, this, [this] { submit(input_->text().toStdString()); });
    promptRow->addWidget(input_, 1);
    console_->addLayout(promptRow);

    bottom_ = new QWidget;
    auto* exampleRow = new QHBoxLayout(bottom_);
    exampleRow->setContentsMargins(0, 0, 0, 0);
    // Commands read as separate words only with room between them.
    exampleRow->setSpacing(28);
    for (const auto& example : run_->config.examples) {
        auto* button = new QPushButton(qtext(example));
        button->setFlat(true);
        button->setFont(agentMono(18));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(agentConsoleButtonStyle(agentOpacity(amber(), 0.7)));
        connect(button, &QPushButton::clicked, this, [this, example] { submit(example); });
        exampleRow->addWidget(button);
        examples_.push_back(button);
    }
    exampleRow->addStretch(1);
    console_->addWidget(bottom_);
    // Keeps the console at the top of the page while it is shorter than the window.
    console_->addStretch(1);
    scroll_->setWidget(page);
    column->addWidget(scroll_, 1);
}

// Shared by the prompt and the example commands. The input is cleared only when the run accepts
// the question, so a refused one stays there to be sent again; an accepted example clears whatever
// was being typed.
void TerminalSkin::submit(const std::string& text) {
    if (run_->ask(text).isValid()) input_->clear();
}

// One wanted row of the console, described without any widget. refresh compares a list of these
// with the widgets on screen: the kind decides which sort of widget is needed, and the other
// fields can be changed on an existing one.
struct TerminalSkin::Entry {
    enum class Kind { line, spinner, save };
    Kind kind = Kind::line;
    QString text{};
    QColor color{};
    // For a save button: the turn it saves and whether it can be pressed now.
    std::string turnId{};
    bool enabled = true;
};

namespace {

// Records on each row's widget the kind it was made for, which refresh compares with the kind
// wanted at that position.
constexpr const char* consoleKindProperty = "agentConsoleKind";

} // namespace

// Derives the whole console from the run's present state and touches no widgets. Each turn gives
// its question, the skill used, its steps, the answer or what takes its place, then notice, time
// and save mark, in that order.
std::vector<TerminalSkin::Entry> TerminalSkin::entries() const {
    const auto turns = run_->turns.get();
    const auto skills = run_->skills.get();
    const bool busy = run_->isBusy();
    const std::string& org = run_->config.org;
    const auto failure = agentFailure(run_->state());
    std::vector<Entry> list;
    auto add = [&](const std::string& text, const QColor& color) {
        list.push_back({Entry::Kind::line, qtext(text), color});
    };
    // The loop has to bind by reference: the newest turn is recognised below by its address inside
    // turns, and only that turn receives the run's failure.
    for (const auto& turn : turns) {
        add(AgentLook::consoleQuestion(org, turn.question), Qt::white);
        if (turn.skill) add(AgentLook::consoleSkill(*turn.skill), amber());
        for (const auto& step : turn.steps)
            add(AgentLook::consoleStep(step.call), agentOpacity(amber(), 0.8));
        // A turn that ended without an answer says why in the answer's place.
        const auto missing = AgentLook::missingAnswer(turn, &turn == &turns.back() ? failure : std::nullopt);
        // The order decides what stands in the answer's place: the spinner first, then the reason
        // for a missing answer, and the answer itself only when neither applies.
        if (AgentLook::answerShape(turn) == AgentLook::AnswerShape::spinner) {
            list.push_back({Entry::Kind::spinner});
        } else if (missing) {
            add(AgentLook::consoleNotice(*missing), amber());
        } else {
            add(AgentLook::consoleAnswer(turn.answer), green());
        }
        if (turn.notice) add(AgentLook::consoleNotice(*turn.notice), amber());
        const auto time = vel::AnswerTime::of(turn, turns);
        if (const auto description = time.description())
            add("  " + *description, time.isCompared() ? amber() : agentOpacity(amber(), 0.6));
        const auto mark = vel::SkillMark::of(turn, skills);
        if (mark.kind == vel::SkillMark::Kind::saved) add(AgentLook::consoleSaved(mark.name), amber());
        // The row stays listed while the run is busy and is merely disabled, so the rows below it
        // do not jump when the busy state changes.
        if (mark.kind == vel::SkillMark::Kind::save)
            list.push_back({Entry::Kind::save, "  [스킬로 저장]", amber(), turn.id, !busy});
    }
    return list;
}

// Creates the widget an entry's kind calls for. A save button is not complete yet: showLine, which
// refresh calls straight afterwards, gives it its turn id, enabled state and style.
QWidget* TerminalSkin::makeLine(const Entry& entry) {
    QWidget* widget = nullptr;
    switch (entry.kind) {
    case Entry::Kind::line:
        widget = agentConsoleLabel(entry.text, agentMono(18), entry.color, true);
        break;
    case Entry::Kind::spinner: {
        widget = new QWidget;
        auto* row = new QHBoxLayout(widget);
        row->setContentsMargins(20, 0, 0, 0);
        auto* spinner = new LineSpinner;
        spinner->setFont(agentMono(18));
        row->addWidget(spinner);
        row->addStretch(1);
        break;
    }
    case Entry::Kind::save: {
        auto* save = new QPushButton(entry.text);
        save->setFlat(true);
        save->setFont(agentMono(18));
        // The turn id is read from the button at the click, because showLine may since have given
        // the same button to another turn. The turn is then looked up among the run's current
        // ones, so its latest state is saved; if the id is no longer there, nothing happens.
        connect(save, &QPushButton::clicked, this, [this, save] {
            const std::string id = save->property("turnId").toString().toStdString();
            for (const auto& turn : run_->turns.get()) {
                if (turn.id == id) {
                    run_->saveSkill(turn);
                    return;
                }
            }
        });
        widget = save;
        break;
    }
    }
    widget->setProperty(consoleKindProperty, static_cast<int>(entry.kind));
    return widget;
}

// Writes an entry onto a widget of the same kind, changing only the text, colour or style that
// differs. A spinner row is neither label nor button, so it passes through untouched.
void TerminalSkin::showLine(QWidget* widget, const Entry& entry) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text() != entry.text) label->setText(entry.text);
        if (label->palette().color(QPalette::WindowText) != entry.color) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, entry.color);
            label->setPalette(palette);
        }
    } else if (auto* save = qobject_cast<QPushButton*>(widget)) {
        if (save->text() != entry.text) save->setText(entry.text);
        save->setProperty("turnId", qtext(entry.turnId));
        save->setEnabled(entry.enabled);
        // The style sheet's colour holds for the disabled state too, so the faded look has to be
        // written in: 0.35 of the colour's alpha instead of all of it.
        const QString style = agentConsoleButtonStyle(agentOpacity(entry.color, entry.enabled ? 1.0 : 0.35));
        if (save->styleSheet() != style) save->setStyleSheet(style);
    }
}

void TerminalSkin::refresh() {
    // The model that answered first, else the one that will: the main role's on the plan.
    const auto engines = run_->state().engineLabels();
    std::string engineTitle = engines.empty() ? std::string() : engines.front().title;
    // Also reached when the first engine label has an empty title. Without a hub the title stays
    // empty, and the header is made from that.
    if (engineTitle.empty() && run_->context.hub)
        engineTitle = run_->context.hub->engine(vel::EngineRole::main)->label().title;
    header_->setText(qtext(AgentLook::consoleHeader(engineTitle)));
    // The lines are updated in place: only a line whose kind changed is replaced, and a replaced line
    // leaves the screen at once.
    const auto wanted = entries();
    size_t index = 0;
    // Walks the rows both lists have in common and stops at the first one whose kind differs. With
    // line, spinner on screen and line, line, save wanted, row 0 is updated, the spinner at 1 is
    // discarded, and two rows are made new.
    for (; index < wanted.size() && index < lineWidgets_.size(); ++index) {
        if (lineWidgets_[index]->property(consoleKindProperty).toInt() !=
            static_cast<int>(wanted[index].kind))
            break;
        showLine(lineWidgets_[index], wanted[index]);
    }
    // From the mismatch on all old rows go, even those of a fitting kind further down. They leave
    // the layout now, not upon deletion, so that the new rows follow directly on the kept ones.
    for (size_t gone = index; gone < lineWidgets_.size(); ++gone) {
        turnLayout_->removeWidget(lineWidgets_[gone]);
        agentDiscard(lineWidgets_[gone]);
    }
    // Drops the discarded pointers before the event loop deletes their widgets, so lineWidgets_
    // holds only live rows, in the order of the entries.
    lineWidgets_.resize(index);
    for (; index < wanted.size(); ++index) {
        QWidget* widget = makeLine(wanted[index]);
        showLine(widget, wanted[index]);
        if (wanted[index].kind == Entry::Kind::save) {
            // Aligned left, the button is only as wide as its text; otherwise the whole width of
            // the row would react to a click.
            turnLayout_->addWidget(widget, 0, Qt::AlignLeft);
        } else {
            turnLayout_->addWidget(widget);
        }
        lineWidgets_.push_back(widget);
    }
    agentSettle(scroll_);
    // Comes after the layout is settled and the rows are complete, since lines reads its texts
    // from the widgets.
    shownLines_.update(lines());
}

// The texts on screen, header first. Spinner rows have no text and are left out, and colours do
// not count, so a change in those alone does not scroll the console.
QStringList TerminalSkin::lines() const {
    QStringList texts{header_->text()};
    for (QWidget* widget : lineWidgets_) {
        if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
        if (auto* button = qobject_cast<QPushButton*>(widget)) texts << button->text();
    }
    return texts;
}

} // namespace dravik
