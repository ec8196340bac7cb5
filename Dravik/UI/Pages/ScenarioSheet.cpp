/*
 * Lays out a scenario's dialog once and redraws the parts that depend on the preparation session.
 * followSession runs at construction and on each session change: it moves the status subscription
 * to the current session and calls redraw. redraw works out the readiness, from it the chip and
 * the action button, and then has redrawNeeds rebuild the requirement rows. The needs card exists
 * only while there is a session, and it is inserted between the fixed cards and whatever lies
 * below them. The action button has one click handler, which chooses between demo and preparation
 * by the state of the last redraw.
 */
#include "Dravik/UI/Pages/ScenarioSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dravik/Model/Prepare/PrepareSession.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Prepare/ReadinessChip.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// A card's column: leading, 6 points apart.
QVBoxLayout* cardColumn(Card*& card, QWidget* parent, const char* name) {
    // The caller gets two results: the column to fill, and through the reference the card, which
    // serves as parent for the labels. The card isn't in a layout yet; the caller has to add it.
    auto* body = new QWidget;
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    card = new Card(16, body, parent);
    card->setObjectName(name);
    return column;
}

// Returns the label it was given, so that the call can be nested inside addWidget.
QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    return label;
}

} // namespace

ScenarioSheet::ScenarioSheet(PrepareHost& host, vel::Scenario scenario, QColor tint, Actions actions,
                             QWidget* parent)
    : QDialog(parent), host_(host), scenario_(std::move(scenario)), tint_(std::move(tint)),
      actions_(std::move(actions)) {
    setObjectName("scenario.sheet");
    setWindowTitle(qtext(scenario_.title));
    setWindowModality(Qt::WindowModal);
    // With the width fixed, wrapped texts have a known width and a redraw can change only the
    // height.
    setFixedWidth(sheetWidth);
    setAutoFillBackground(true);

    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    auto* flow = new QLabel(this);
    std::string flowSymbol(flowSymbolName(scenario_.flow));
    int flowSize = Theme::pixelSize(TextStyle::title) + 4;
    flow->setPixmap(SymbolIcon::pixmap(flowSymbol, flowSize, tint_, devicePixelRatioF()));
    SymbolIcon::markSymbol(flow, flowSymbol);
    flow->setObjectName("sheet.flow");
    header->addWidget(flow, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = textLabel(qtext(scenario_.title), TextStyle::title, Theme::label(), QFont::Bold, this);
    title->setObjectName("sheet.title");
    titles->addWidget(title);
    auto* subtitle = wrapped(
        textLabel(qtext(scenario_.subtitle), TextStyle::body, Theme::secondaryLabel(), QFont::Normal, this));
    subtitle->setObjectName("sheet.subtitle");
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    // Ready is just a starting value; followSession at the end of the constructor sets the real
    // readiness before the sheet can be shown.
    chip_ = new ReadinessChip(vel::ScenarioReadiness::ready(), this);
    chip_->setObjectName("sheet.readiness");
    header->addWidget(chip_, 0, Qt::AlignTop);
    column_->addLayout(header);

    // The story behind it.
    if (scenario_.story) {
        // Set by cardColumn through its reference parameter, so it may be used as a parent only
        // after that call.
        Card* card = nullptr;
        QVBoxLayout* story = cardColumn(card, this, "sheet.story");
        QFont quoteFont = Theme::font(TextStyle::callout);
        quoteFont.setItalic(true);
        story->addWidget(wrapped(textLabel(QString::fromUtf8("\u201C") + qtext(scenario_.story->quote) +
                                               QString::fromUtf8("\u201D"),
                                           quoteFont, Theme::label(), card)));
        story->addWidget(
            wrapped(textLabel(QString::fromUtf8("\u2014 ") + qtext(scenario_.story->source),
                              TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, card)));
        column_->addWidget(card);
    }

    // What it shows and its steps.
    auto* pair = new QHBoxLayout;
    // Both cards have stretch 1 and share the width evenly: 760 less two margins of 24 and this
    // gap of 14 leaves 349 for each, unless a minimum width forces more. Aligned to the top, each
    // keeps its own height.
    pair->setSpacing(14);
    Card* showsCard = nullptr;
    QVBoxLayout* shows = cardColumn(showsCard, this, "sheet.shows");
    shows->addWidget(new SectionTitle("보여 주는 것", std::string("eye"), showsCard));
    for (const auto& entry : scenario_.shows) {
        auto* line = new SymbolLabel(qtext(entry), std::string("checkmark"), Theme::font(TextStyle::callout),
                                     Theme::label(), tint_, showsCard);
        line->textLabel()->setWordWrap(true);
        line->setObjectName("sheet.show");
        shows->addWidget(line);
    }
    shows->addStretch(1);
    pair->addWidget(showsCard, 1, Qt::AlignTop);
    Card* stepsCard = nullptr;
    QVBoxLayout* steps = cardColumn(stepsCard, this, "sheet.steps");
    steps->addWidget(new SectionTitle("시연 순서", std::string("list.number"), stepsCard));
    // Steps are numbered from 1, so index 0 shows as "1. ".
    for (size_t i = 0; i < scenario_.steps.size(); ++i) {
        auto* line = wrapped(textLabel(QString::number(i + 1) + ". " + qtext(scenario_.steps[i].title),
                                       TextStyle::callout, Theme::label(), QFont::Normal, stepsCard));
        line->setObjectName("sheet.step");
        steps->addWidget(line);
    }
    steps->addStretch(1);
    pair->addWidget(stepsCard, 1, Qt::AlignTop);
    column_->addLayout(pair);

    // The needs card goes here while a session exists (index 3 or 2, after the pair).

    if (scenario_.disclaimer) {
        auto* disclaimer = new SymbolLabel(qtext(*scenario_.disclaimer), std::string("info.circle"),
                                           Theme::font(TextStyle::caption), Theme::secondaryLabel(),
                                           Theme::secondaryLabel(), this);
        disclaimer->textLabel()->setWordWrap(true);
        disclaimer->setObjectName("sheet.disclaimer");
        column_->addWidget(disclaimer);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_ = new PageButton("닫기", PageButton::Style::bordered, tint_, true, this);
    close_->setObjectName("sheet.close");
    // Push buttons in a QDialog are auto-default, so Enter could click one of them without it
    // being chosen. Both buttons turn this off.
    close_->setAutoDefault(false);
    QObject::connect(close_, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(close_);
    action_ = new PageButton({}, PageButton::Style::prominent, tint_, true, this);
    action_->setObjectName("sheet.action");
    action_->setAutoDefault(false);
    QObject::connect(action_, &QPushButton::clicked, this, [this] {
        if (offersDemo_) {
            // Closed first, then the window opens over a page without a sheet.
            auto open = actions_.openDemo;
            std::string id = scenario_.id;
            accept();
            if (open) open(id);
            return;
        }
        // A blocked scenario has nothing to prepare once a session exists. Without a session the
        // readiness is only the stand-by value of readinessWithoutSession, so preparation stays
        // possible.
        if (readiness_.kind == vel::ScenarioReadiness::Kind::blocked && host_.session()) return;
        // The sheet doesn't close itself on this path; that is left to the receiver of the
        // callback.
        if (actions_.onPrepare) actions_.onPrepare();
    });
    buttons->addWidget(action_);
    column_->addLayout(buttons);

    // Registered after all fixed widgets exist, since followSession reaches chip_, action_ and
    // column_. The direct call that follows makes the first drawing without waiting for a change.
    sessionWatch_ = host_.observeSession([this] { followSession(); });
    followSession();
}

ScenarioSheet::~ScenarioSheet() {
    *alive_ = false;
}

void ScenarioSheet::followSession() {
    // The subscription to the earlier session goes first. If there is no new session, nothing is
    // subscribed and the redraw below removes the needs card.
    statusesWatch_.cancel();
    if (PrepareSession* session = host_.session()) {
        statusesWatch_ = session->statuses().subscribe([this](const auto&) { redraw(); });
    }
    redraw();
}

void ScenarioSheet::redraw() {
    PrepareSession* session = host_.session();
    // The callback is asked only when there is a session; without one, or without a callback, the
    // general value is used.
    readiness_ = session && actions_.readiness ? actions_.readiness(scenario_) : readinessWithoutSession();
    chip_->setReadiness(readiness_);
    // A session is required as well, so a ready value alone never offers the demo. With a session,
    // ready gives "시연", blocked hides the button and all else gives "준비"; without a session it is
    // "준비".
    offersDemo_ = session && readiness_.isReady();
    // A scenario that cannot run here offers nothing to prepare: the chip says why.
    const bool blocked = session && readiness_.kind == vel::ScenarioReadiness::Kind::blocked;
    action_->setVisible(!blocked);
    if (offersDemo_) {
        action_->setText("시연");
        action_->setLook(PageButton::Style::prominent, "play.fill");
    } else {
        action_->setText("준비");
        action_->setLook(PageButton::Style::prominent, "arrow.down.circle");
    }
    redrawNeeds();
}

void ScenarioSheet::redrawNeeds() {
    PrepareSession* session = host_.session();
    // Cleared before the session check, so requirementRows() is empty when there is no session.
    rows_.clear();
    if (!session) {
        // Deleting the card also takes it out of column_ and destroys needsRows_, its child, so
        // both pointers are reset. Deleting a null needs_ does nothing.
        delete needs_;
        needs_ = nullptr;
        needsRows_ = nullptr;
        return;
    }
    for (const auto& requirement : session->requirements(scenario_)) {
        rows_.push_back(requirementLook(session->title(requirement.id), requirement.soft,
                                        session->downloadBytes(requirement.id),
                                        session->status(requirement.id)));
    }
    // The card is made once per session period and reused by later redraws; only its rows are
    // replaced, so its place in the sheet stays.
    if (!needs_) {
        QVBoxLayout* column = cardColumn(needs_, this, "sheet.needs");
        column->addWidget(new SectionTitle("이 컴퓨터에서 필요한 것", std::string("shippingbox"), needs_));
        needsRows_ = new QWidget(needs_);
        auto* rows = new QVBoxLayout(needsRows_);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        column->addWidget(needsRows_);
        // After the header, the story and the pair of cards.
        column_->insertWidget(scenario_.story ? 3 : 2, needs_);
    }
    // The rows of the moment replace the earlier ones.
    auto* rows = static_cast<QVBoxLayout*>(needsRows_->layout());
    // takeAt hands over the layout item but not its widget's lifetime, so both are deleted. It
    // returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QFont sizeFont = Theme::font(TextStyle::caption);
    for (const auto& look : rows_) {
        auto* row = new QWidget(needsRows_);
        row->setObjectName("sheet.requirement");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* title = textLabel(qtext(look.title), TextStyle::callout, Theme::label(), QFont::Normal, row);
        title->setObjectName("requirement.title");
        // One line: a long title is cut at the end.
        title->setMaximumWidth(440);
        // Measured in the label's own font: a title 500 pixels wide is shortened with an ellipsis
        // to fit 440, a narrower one stays unchanged.
        title->setText(title->fontMetrics().elidedText(title->text(), Qt::ElideRight, 440));
        line->addWidget(title, 0);
        if (look.soft) {
            auto* soft =
                textLabel("(없으면 대체)", TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, row);
            soft->setObjectName("requirement.soft");
            line->addWidget(soft);
        }
        if (look.size) {
            auto* size = textLabel(qtext(*look.size), sizeFont, Theme::secondaryLabel(), row);
            size->setObjectName("requirement.size");
            line->addWidget(size);
        }
        // Pushes the status to the far edge, whichever of the optional labels before it are
        // present.
        line->addStretch(1);
        auto* status = textLabel(qtext(look.status), TextStyle::caption,
                                 look.ready ? Theme::color(SystemColor::green) : Theme::secondaryLabel(),
                                 QFont::Normal, row);
        status->setObjectName("requirement.status");
        // The state is also kept as a property, so it can be read without comparing colours.
        status->setProperty("ready", look.ready);
        line->addWidget(status);
        rows->addWidget(row);
    }
    // The width stays; the height follows the content.
    if (isVisible()) adjustSize();
}

} // namespace dravik
