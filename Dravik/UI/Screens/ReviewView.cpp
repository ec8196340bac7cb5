/*
 * Shows a contract as clause rows beside a side column with the picked clause's finding, the
 * negotiation summary and the risk counts. The constructor makes the rows from the run's document,
 * and refresh() restyles them without rebuilding. A refresh follows from the watched findings and
 * summary, or from pick(), which a row reaches through its onClick. Rows don't know the run: the
 * view hands them their finding and picked state, and they paint the bar and ground from that.
 */
#include "Dravik/UI/Screens/ReviewView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/ReviewLook.h"
#include "Dravik/UI/Components/Divider.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

constexpr int reviewBarWidth = 5;
constexpr int reviewRowInset = 10;
constexpr int reviewSideWidth = 440;

QColor reviewRiskColor(const std::string& risk) {
    return Theme::color(ReviewLook::riskColor(risk));
}

QLabel* reviewWrappedLabel(const QString& text, TextStyle style, const QColor& color, QWidget* parent,
                           QFont::Weight weight = QFont::Normal) {
    QLabel* label = textLabel(text, style, color, weight, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// With the content resizable and the horizontal bar off, the content is fitted to the view's
// width, so wrapped labels break there and grow downwards. The scroll area takes ownership of the
// content.
QScrollArea* reviewScroll(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return scroll;
}

} // namespace

ReviewClauseRow::ReviewClauseRow(const vel::VelDocument::Section& section, QColor tint, QWidget* parent)
    : QWidget(parent), sectionID_(section.id), tint_(std::move(tint)) {
    setObjectName("reviewClause");
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    // The left margin leaves room for the painted bar: 10 inset + 5 bar + 10 gap = 25 before the
    // text. paintEvent() places the bar with the same constants, so change them together.
    row->setContentsMargins(reviewRowInset + reviewBarWidth + 10, reviewRowInset, reviewRowInset,
                            reviewRowInset);
    row->setSpacing(0);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    titleRow_ = new QHBoxLayout;
    titleRow_->setSpacing(8);
    titleRow_->addWidget(textLabel(qtext(section.title.value_or("")), TextStyle::headline, Theme::label(),
                                   QFont::DemiBold, this));
    titleRow_->addStretch(1);
    column->addLayout(titleRow_);
    column->addWidget(reviewWrappedLabel(qtext(section.text), TextStyle::body, Theme::label(), this));
    row->addLayout(column, 1);
    // The selectable text takes the press; the row still has to see the click.
    for (auto* label : findChildren<QLabel*>())
        label->installEventFilter(this);
}

// A left release inside a label counts as a click on the row unless text is selected, so dragging
// over a clause to copy it doesn't pick it. The event is only observed and goes on to the label,
// whose own selection handling needs it.
bool ReviewClauseRow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* label = qobject_cast<QLabel*>(watched);
        const auto* release = static_cast<QMouseEvent*>(event);
        if (label && release->button() == Qt::LeftButton && !label->hasSelectedText() &&
            label->rect().contains(release->position().toPoint()) && onClick) {
            onClick();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Without a finding the bar turns transparent and the pill is deleted; with one, the pill is made
// on first need and restyled afterwards. The view calls this for its rows on each refresh, so a
// repaint is asked for only when the bar's colour changes.
void ReviewClauseRow::setFinding(const std::optional<vel::ReviewFinding>& finding) {
    const QColor bar = finding ? reviewRiskColor(finding->risk) : QColor(Qt::transparent);
    if (bar != barColor_) {
        barColor_ = bar;
        update();
    }
    if (!finding) {
        if (pill_) {
            delete pill_;
            pill_ = nullptr;
        }
        return;
    }
    const QString text = qtext(finding->risk);
    const bool filled = ReviewLook::fillsClausePill(finding->risk);
    if (!pill_) {
        pill_ = new Pill(text, std::nullopt, bar, filled, this);
        // Index 1 lies between the title and the stretch, so the pill sits right after the title.
        // A deleted pill drops out of the layout, so the index still holds for the next one.
        titleRow_->insertWidget(1, pill_);
    } else {
        pill_->setLook(text, std::nullopt, bar, filled);
    }
}

void ReviewClauseRow::setPicked(bool picked) {
    if (picked == picked_) return;
    picked_ = picked;
    update();
}

// The ground is painted first so that the bar lies over it. In a row 60 high the bar runs from y =
// 10 to y = 50. An alpha of 0 is how setFinding() marks a row without a finding.
void ReviewClauseRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (picked_) {
        QColor ground = tint_;
        ground.setAlphaF(0.08f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, ground);
    }
    if (barColor_.alpha() > 0) {
        QPainterPath bar;
        bar.addRoundedRect(
            QRectF(reviewRowInset, reviewRowInset, reviewBarWidth, height() - 2 * reviewRowInset), 2, 2);
        painter.fillPath(bar, barColor_);
    }
}

// Takes the clicks that land beside the labels, on the margins and gaps. A press that began in the
// row but is released outside it doesn't count.
void ReviewClauseRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
        onClick();
    QWidget::mouseReleaseEvent(event);
}

ReviewView::ReviewView(std::shared_ptr<vel::ReviewRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent) {
    setObjectName("reviewView");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* contract = new QWidget;
    auto* contractColumn = new QVBoxLayout(contract);
    contractColumn->setContentsMargins(22, 22, 22, 22);
    contractColumn->setSpacing(10);
    // Without a document the contract side stays blank and no rows are made, so refresh() has none
    // to go through.
    if (const auto& document = this->run()->document()) {
        contractColumn->addWidget(reviewWrappedLabel(qtext(document->title), TextStyle::title2,
                                                     Theme::label(), contract, QFont::Bold));
        if (document->intro) {
            contractColumn->addWidget(reviewWrappedLabel(qtext(*document->intro), TextStyle::body,
                                                         Theme::secondaryLabel(), contract));
        }
        for (const auto& section : document->sections) {
            auto* clause = new ReviewClauseRow(section, this->tint(), contract);
            // The id is copied into the callback because section is a reference into the loop,
            // while the callback lives on with the row.
            clause->onClick = [this, id = section.id] { pick(id); };
            contractColumn->addWidget(clause);
            rows_.push_back(clause);
        }
    }
    contractColumn->addStretch(1);
    row->addWidget(reviewScroll(contract, this), 1);
    row->addWidget(divider(Qt::Vertical, this));

    auto* side = new QWidget;
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(20, 20, 20, 20);
    sideColumn->setSpacing(14);

    // The clause review answers all at once: until it does, this line shows the step at work.
    reviewing_ = new QWidget(side);
    reviewing_->setObjectName("reviewWorking");
    auto* working = new QHBoxLayout(reviewing_);
    working->setContentsMargins(0, 0, 0, 0);
    working->setSpacing(8);
    working->addWidget(new Spinner(16, reviewing_), 0, Qt::AlignTop);
    working->addWidget(reviewWrappedLabel("AI가 조항마다 위험도를 검토하는 중…", TextStyle::callout,
                                          Theme::secondaryLabel(), reviewing_),
                       1);
    reviewing_->hide();
    sideColumn->addWidget(reviewing_);

    findingBlock_ = new QWidget(side);
    findingBlock_->setObjectName("reviewFinding");
    auto* block = new QVBoxLayout(findingBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(14);
    block->addWidget(new SectionTitle("이 조항", "text.magnifyingglass", findingBlock_));
    // These parts start blank in a hidden block. refresh() sets the pill's text and colour before
    // it shows the block, so the green here is just a starting value.
    findingPill_ = new Pill({}, std::nullopt, Theme::color(SystemColor::green), true, findingBlock_);
    block->addWidget(findingPill_, 0, Qt::AlignLeft);
    findingIssue_ = reviewWrappedLabel({}, TextStyle::title3, Theme::label(), findingBlock_);
    block->addWidget(findingIssue_);
    findingSuggestion_ = new SymbolLabel({}, "pencil", Theme::font(TextStyle::callout), this->tint(),
                                         this->tint(), findingBlock_);
    findingSuggestion_->setWrapping();
    block->addWidget(findingSuggestion_);
    block->addWidget(divider(Qt::Horizontal, findingBlock_));
    findingBlock_->hide();
    sideColumn->addWidget(findingBlock_);

    negotiationHeading_ = new SectionTitle(qtext(ReviewLook::negotiationHeading(this->run()->config().party)),
                                           "list.number", side);
    sideColumn->addWidget(negotiationHeading_);
    summary_ = new StreamText({}, 17, ReviewLook::summaryPlaceholder, side);
    sideColumn->addWidget(summary_);

    auto* legendRow = new QHBoxLayout;
    legendRow->setSpacing(8);
    // One pill for each risk level, kept in this order; refresh() later matches them by index with
    // the legend's entries.
    for (const auto& level : vel::ReviewRun::riskLevels()) {
        auto* pill = new Pill(qtext(level + " 0"), std::nullopt, reviewRiskColor(level), false, side);
        legendRow->addWidget(pill);
        legend_.push_back(pill);
    }
    legendRow->addStretch(1);
    sideColumn->addLayout(legendRow);
    auto* notice = new SymbolLabel("법률 자문이 아닙니다 · 최종 판단은 변호사가 합니다", "info.circle",
                                   Theme::font(TextStyle::caption), Theme::secondaryLabel(),
                                   Theme::secondaryLabel(), side);
    notice->setWrapping();
    sideColumn->addWidget(notice);
    sideColumn->addStretch(1);
    auto* sideScroll = reviewScroll(side, this);
    // The fixed width leaves the rest of the window to the contract, which has the stretch.
    sideScroll->setFixedWidth(reviewSideWidth);
    row->addWidget(sideScroll);

    binding().watch(this->run()->findings());
    binding().watch(this->run()->summary());
    binding().flush();
}

// picked_ isn't a value the binding watches, so the refresh is called by hand. Picking the same
// clause again keeps it picked; nothing toggles.
void ReviewView::pick(const std::string& sectionID) {
    picked_ = sectionID;
    refresh();
}

void ReviewView::refresh() {
    const auto findings = run()->findings().get();
    for (auto* clause : rows_) {
        clause->setFinding(run()->finding(clause->sectionID()));
        clause->setPicked(picked_ == clause->sectionID());
    }
    // A picked clause without a finding gives nothing here: its row keeps the picked ground, but
    // the block stays hidden. When a finding for it arrives, the refresh that follows fills the
    // block without another click.
    const auto shown = picked_ ? run()->finding(*picked_) : std::nullopt;
    if (shown) {
        findingPill_->setLook(qtext("위험 " + shown->risk), std::nullopt, reviewRiskColor(shown->risk), true);
        findingIssue_->setText(qtext(shown->issue));
        findingSuggestion_->setText(qtext("고칠 문장: " + shown->suggestion));
        // Hidden when empty, as the prefix would otherwise stand alone.
        findingSuggestion_->setVisible(!shown->suggestion.empty());
    }
    findingBlock_->setVisible(shown.has_value());
    reviewing_->setVisible(run()->state().statusOf(1).kind == vel::StepStatus::Kind::running);
    // After a failed step its place says so and names the button that does it again.
    const auto failure = failureText(run()->state());
    // The ordinary placeholder is set again when there is no failure, so a failure text doesn't
    // outlast a retry.
    summary_->setPlaceholder(failure ? qtext(*failure) : QString::fromUtf8(ReviewLook::summaryPlaceholder));
    summary_->setText(run()->summary().get());
    // The counts are the review's: none while it has not happened, or after it failed.
    const bool reviewed = run()->state().statusOf(1).isDone();
    const auto entries = ReviewLook::legend(findings);
    // Stops at the shorter of the two lists. A pill takes both its text and its colour from the
    // same entry, so the two can't disagree, and the counts are kept current even while the pills
    // are hidden.
    for (size_t index = 0; index < entries.size() && index < legend_.size(); ++index) {
        legend_[index]->setLook(qtext(ReviewLook::legendText(entries[index])), std::nullopt,
                                reviewRiskColor(entries[index].first), false);
    }
    for (auto* pill : legend_)
        pill->setVisible(reviewed);
}

} // namespace dravik
