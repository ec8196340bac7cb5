/*
 * Builds the report screen once as a column of sections, then refills those sections from the
 * run's state. The constructor lays out the sections, watches the run's values and flushes the
 * binding; later updating goes through refresh(). It compares snapshots of what was last drawn
 * with the run's present values, so the figures and the comparison are rebuilt only when they
 * differ, while opinion cards are updated in place as long as their ids stay the same. Scrolling
 * is put off to the next event-loop turn, because it needs the new geometry.
 */
#include "Dravik/UI/Screens/ReportView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/ReportLook.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Screens/ReportCards.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "Dravik/UI/Visual/AdaptiveGrid.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// Empties a layout but keeps the layout itself. A nested layout is its own item, so it is emptied
// first and then freed with the item. Widgets die at once, not on a later turn, so callers must
// drop pointers kept to them, as refreshOpinions() does with opinionCards_.
void reportClear(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) delete widget;
        if (auto* inner = item->layout()) reportClear(inner);
        delete item;
    }
}

QWidget* reportPointsCard(const QString& title, const std::string& symbol,
                          const std::vector<std::string>& points) {
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new SectionTitle(title, symbol));
    for (const auto& point : points) {
        auto* line = textLabel(qtext("• " + point), TextStyle::body, Theme::label());
        line->setWordWrap(true);
        column->addWidget(line);
    }
    column->addStretch(1);
    auto* card = new Card(16, content);
    // Points that wrap need their whole height at the card's width, more than a card's one-width hint.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return card;
}

} // namespace

// The run parameter has been moved into the base by the time the body starts, hence this->run()
// throughout. refresh() uses the members made here without null checks, apart from picker_, so
// they must exist before a refresh can run.
ReportView::ReportView(std::shared_ptr<vel::ReportRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent),
      focusChange_([this](const std::pair<std::optional<vel::ReportFocus>, bool>&) { scrollToFocus(); }) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);
    scroll_->setWidget(page);

    auto* header = new QHBoxLayout;
    auto periods = this->run()->periods();
    if (periods.size() >= 2) {
        std::vector<SegmentedPicker::Option> options;
        for (auto period : periods)
            options.push_back(
                {qtext(std::string(vel::periodTitle(period))), std::string(vel::rawValue(period))});
        header->addWidget(textLabel("기간", TextStyle::body, Theme::label()));
        picker_ = new SegmentedPicker(std::move(options), 260);
        // Options carry a period's raw value as a string, so the callback turns it back into a
        // period; a string that maps to none is ignored.
        picker_->onChange = [this](const SegmentedPicker::Value& value) {
            if (auto period = vel::reportPeriod(std::get<std::string>(value)))
                this->run()->setPeriod(*period);
        };
        header->addWidget(picker_);
    }
    title_ = textLabel(QString(), TextStyle::title2, Theme::label(), QFont::Bold);
    header->addWidget(title_);
    header->addStretch(1);
    badge_ = new Pill(qtext(reportBadgeText()), std::string("function"), this->tint(), false);
    header->addWidget(badge_);
    column->addLayout(header);

    dataSection_ = new QWidget;
    dataLayout_ = new QVBoxLayout(dataSection_);
    dataLayout_->setContentsMargins(0, 0, 0, 0);
    dataLayout_->setSpacing(16);
    column->addWidget(dataSection_);

    opinionsSection_ = new QWidget;
    auto* opinions = new QVBoxLayout(opinionsSection_);
    opinions->setContentsMargins(0, 0, 0, 0);
    opinions->setSpacing(16);
    opinionsTitle_ = new SectionTitle(qtext(reportOpinionsTitle(0)), std::string("person.3.sequence"));
    opinions->addWidget(opinionsTitle_);
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(12);
    opinions->addWidget(row);
    // The row of cards is kept as a dynamic property of its section. refreshOpinions() reads it
    // back, so the name and the QObject* type must match in both places.
    opinionsSection_->setProperty("row", QVariant::fromValue<QObject*>(row));
    column->addWidget(opinionsSection_);

    compareSection_ = new QWidget;
    compareLayout_ = new QVBoxLayout(compareSection_);
    compareLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(compareSection_);

    pdfSection_ = new QWidget;
    auto* pdf = new QVBoxLayout(pdfSection_);
    pdf->setContentsMargins(0, 0, 0, 0);
    pdf->setSpacing(8);
    auto* pdfHeader = new QHBoxLayout;
    pdfHeader->addWidget(new SectionTitle("저장한 리포트 PDF", std::string("doc.richtext")));
    pdfHeader->addStretch(1);
    auto* open = new QPushButton("열기");
    connect(open, &QPushButton::clicked, this, [this] {
        // The path is read at the click, so the button opens the file the run holds then.
        if (auto file = this->run()->pdf().get()) Workspace().open(*file);
    });
    pdfHeader->addWidget(open);
    pdf->addLayout(pdfHeader);
    preview_ = new PdfPreview;
    preview_->setFixedHeight(640);
    pdf->addWidget(preview_);
    column->addWidget(pdfSection_);
    column->addStretch(1);

    binding().watch(this->run()->period());
    binding().watch(this->run()->data());
    binding().watch(this->run()->opinions());
    binding().watch(this->run()->common());
    binding().watch(this->run()->differ());
    binding().watch(this->run()->comparing());
    binding().watch(this->run()->pdf());
    binding().flush();
}

// Works in stages, the first two returning early: without data, one hint that carries the failure
// text if there is one; before the charts may show, the tiles and perhaps a hint; after that, the
// tiles with flags, charts and tables. Clearing first keeps one stage from leaving parts behind in
// another.
void ReportView::rebuildData(const DataShown& shown) {
    const auto& [data, showsCharts, hint, failure] = shown;
    reportClear(dataLayout_);
    if (!data) {
        dataLayout_->addWidget(
            failure ? new StartHint("exclamationmark.triangle", qtext(*failure), tint())
                    : new StartHint("chart.bar.doc.horizontal",
                                    "기간을 고르고 [시작]을 누르면 프로그램이 숫자를 계산합니다", tint()));
        return;
    }
    auto* tiles = new QWidget;
    auto* grid = new AdaptiveGrid(170, 10, tiles);
    for (const auto& kpi : data->kpis)
        grid->addWidget(new KPITile(kpi, tint()));
    dataLayout_->addWidget(tiles);
    if (!showsCharts) {
        if (hint) {
            auto* label = new SymbolLabel(qtext(*hint), std::string("chart.xyaxis.line"),
                                          Theme::font(TextStyle::title3), Theme::secondaryLabel(),
                                          Theme::secondaryLabel());
            label->setContentsMargins(0, 8, 0, 0);
            dataLayout_->addWidget(label);
        }
        return;
    }
    if (!data->flags.empty()) {
        auto* flags = new QHBoxLayout;
        for (const auto& flag : data->flags)
            flags->addWidget(
                new Pill(qtext(flag), std::string("exclamationmark.triangle"), QColor(255, 149, 0), false));
        flags->addStretch(1);
        dataLayout_->addLayout(flags);
    }
    if (!data->charts.empty()) {
        auto* charts = new QHBoxLayout;
        charts->setSpacing(14);
        // Two charts share the width equally, and a single one gets all of it. From three charts,
        // the first two are drawn.
        for (size_t index = 0; index < data->charts.size() && index < 2; ++index)
            charts->addWidget(new ChartCard(data->charts[index], tint(), data->tables), 1, Qt::AlignTop);
        dataLayout_->addLayout(charts);
    }
    for (const auto& table : data->tables)
        dataLayout_->addWidget(new TableCard(table, tint()));
}

void ReportView::refreshOpinions(const std::vector<vel::Opinion>& opinions) {
    opinionsSection_->setVisible(!opinions.empty());
    opinionsTitle_->setText(qtext(reportOpinionsTitle(opinions.size())));
    auto* row = qobject_cast<QWidget*>(opinionsSection_->property("row").value<QObject*>());
    // The count is tested first so that statusOf(2) isn't asked about a step the run doesn't have.
    const bool asking =
        run()->state().stepCount() > 2 && run()->state().statusOf(2).kind == vel::StepStatus::Kind::running;
    std::vector<std::string> ids;
    for (const auto& opinion : opinions)
        ids.push_back(opinion.id());
    // Cards are remade only when the ids or their order differ. Text growing under ids [a, b]
    // keeps both cards; going to [a, b, c] deletes the two and makes three. This also keeps
    // opinionCards_ as long as opinions, which the indexed loop at the end relies on.
    if (ids != opinionIds_) {
        reportClear(row->layout());
        opinionCards_.clear();
        for (const auto& opinion : opinions) {
            auto* card = new OpinionCard(opinion, tint());
            // The cast holds because the constructor gave the row a QHBoxLayout; QLayout's own
            // addWidget() takes no stretch.
            static_cast<QBoxLayout*>(row->layout())->addWidget(card, 1, Qt::AlignTop);
            opinionCards_.push_back(card);
        }
        opinionIds_ = ids;
    }
    // Once the step that asks failed, a card without an opinion says so and names the bar's button.
    std::optional<std::string> retry;
    if (const auto failed = failedStep(run()->state()); failed && *failed == 2)
        retry = pressText(run()->state().scenario, 2, true);
    for (size_t index = 0; index < opinions.size(); ++index)
        opinionCards_[index]->setOpinion(opinions[index], asking, retry);
}

// While comparing, the spinner line replaces any earlier points. Afterwards both cards show if
// either list has points, so one may hold just its title. With both lists empty nothing is added,
// and refresh() hides the section by the same test.
void ReportView::rebuildComparison(bool comparing, size_t count, const std::vector<std::string>& common,
                                   const std::vector<std::string>& differ) {
    reportClear(compareLayout_);
    if (comparing) {
        auto* content = new QWidget;
        auto* line = new QHBoxLayout(content);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        line->addWidget(new Spinner(14));
        line->addWidget(
            textLabel(qtext(reportComparingText(count)), TextStyle::body, Theme::secondaryLabel()));
        line->addStretch(1);
        compareLayout_->addWidget(new Card(16, content));
        return;
    }
    if (common.empty() && differ.empty()) return;
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    cards->addWidget(reportPointsCard("모두 말한 것 — 진짜 문제", "checkmark.seal", common), 1, Qt::AlignTop);
    cards->addWidget(
        reportPointsCard(qtext(reportDifferTitle(run()->config().reader)), "arrow.triangle.branch", differ),
        1, Qt::AlignTop);
    compareLayout_->addLayout(cards);
}

void ReportView::scrollToFocus() {
    if (!run()->focus()) return;
    // Counted when asked for: the deferred part below may still drop the scroll if the focus is
    // gone by then.
    ++scrolls_;
    // On the next turn: the sections that have just appeared are laid out at the page's width by then and
    // the scroll range has grown to hold them.
    QTimer::singleShot(0, this, [this] {
        // Read again, since the focus may have moved after the timer was set. With this as the
        // timer's context, the lambda doesn't run once the view is destroyed.
        auto focus = run()->focus();
        if (!focus) return;
        QWidget* target = *focus == vel::ReportFocus::pdf       ? pdfSection_
                          : *focus == vel::ReportFocus::compare ? compareSection_
                                                                : opinionsSection_;
        // Settles pending layout work now: activate() does the page's own column, the posted
        // LayoutRequest events the widgets nested in it. Without this the target's position and
        // the scroll range could still be the old ones.
        scroll_->widget()->layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        scrollIntoView(scroll_, target, *focus == vel::ReportFocus::compare ? Align::bottom : Align::top,
                       scrollMilliseconds);
    });
}

void ReportView::followOpinions() {
    // The first scroll to the opinions was cut short by a view that held only their headers; as their text
    // grows, and their checks show under it, the view keeps going until the section's top meets the view's.
    QTimer::singleShot(0, this, [this] {
        if (run()->focus() != vel::ReportFocus::opinions) return;
        QScrollBar* bar = scroll_->verticalScrollBar();
        // Measured in the page's coordinates, which match the scroll bar's scale: a bar value
        // equal to top puts the section's top at the view's top.
        const int top = opinionsSection_->mapTo(scroll_->widget(), QPoint(0, 0)).y();
        // The goal is capped by the bar's range. With top 900 and maximum 600 the view goes to
        // 600; once the text has grown and the maximum is 1000, it goes on to 900. A view already
        // at or below the goal is left where it is.
        if (bar->value() < std::min(top, bar->maximum()))
            scrollIntoView(scroll_, opinionsSection_, Align::top, 0);
    });
}

void ReportView::refresh() {
    auto& run = *this->run();
    if (picker_) {
        picker_->setSelected(std::string(vel::rawValue(run.period().get())));
        // The period can be changed only until the first step leaves its waiting state, as that
        // step computes the figures for it.
        picker_->setEnabled(run.state().stepCount() > 0 &&
                            run.state().statusOf(0).kind == vel::StepStatus::Kind::waiting);
    }
    auto data = run.data().get();
    title_->setVisible(data.has_value());
    title_->setText(data ? qtext(data->title) : QString());

    DataShown shown{data, run.secondStepStarted(), run.nextStepHint(), failureText(run.state(), 0)};
    // The first refresh has no snapshot yet and so always builds the section.
    if (!dataShown_ || !(*dataShown_ == shown)) {
        rebuildData(shown);
        dataShown_ = std::move(shown);
    }
    auto opinions = run.opinions().get();
    refreshOpinions(opinions);
    // Compares with the list from the previous refresh, so the view follows only when an opinion
    // really changed. The cards have their new text by now, which the follow-up measures.
    if (opinions != opinionsFollowed_ && run.focus() == vel::ReportFocus::opinions) followOpinions();
    opinionsFollowed_ = opinions;

    // The count belongs to the snapshot because the comparing line names it.
    CompareShown compare{run.comparing().get(), opinions.size(), run.common().get(), run.differ().get()};
    if (!compareShown_ || !(*compareShown_ == compare)) {
        rebuildComparison(compare.comparing, compare.count, compare.common, compare.differ);
        compareShown_ = std::move(compare);
    }
    // Reads compareShown_ because compare may have been moved from just above; the snapshot is set
    // by this point in either case.
    compareSection_->setVisible(compareShown_->comparing || !compareShown_->common.empty() ||
                                !compareShown_->differ.empty());

    auto pdf = run.pdf().get();
    pdfSection_->setVisible(pdf.has_value());
    if (pdf) preview_->setPath(*pdf);

    // Comes last so that the sections are filled and shown before a scroll is asked for. The
    // comparing flag is in the pair so that a focus staying on compare scrolls again when the
    // spinner gives way to the cards: {compare, true} to {compare, false}.
    focusChange_.update({run.focus(), run.comparing().get()});
}

} // namespace dravik
