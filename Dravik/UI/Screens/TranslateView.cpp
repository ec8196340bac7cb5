/*
 * Shows a translation run from source text to saved document in one scrolling column. The
 * constructor builds the fixed parts and watches the run's values; refresh() then reads them
 * together and brings each part up to date. The source with its translations, the saved card and
 * the next-step hint are rebuilt only when the value they were made from differs from the
 * remembered one, so other refreshes leave those widgets standing. The order in refresh() matters:
 * the failed language is stored before the columns are built, and the saved card exists before the
 * scroll to it is started.
 */
#include "Dravik/UI/Screens/TranslateView.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/TranslateLook.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/WritingCard.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/TranslationPieces.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnAI/Translate/Translator.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

// Made without a parent; the layout it is added to takes it over.
QScrollArea* plainScrollArea() {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setBackgroundRole(QPalette::Window);
    return area;
}

QLabel* wrapped(const QString& text, TextStyle style, QFont::Weight weight = QFont::Normal) {
    auto* label = textLabel(text, style, Theme::label(), weight);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// Clips the preview to a rounded rectangle whenever it is resized.
class RoundedClip : public QObject {
  public:
    // The filter is a child of its target, so it goes when the target goes and nobody has to keep
    // a pointer to it.
    RoundedClip(QWidget* target, double radius) : QObject(target), radius_(radius) {
        target->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            auto* widget = static_cast<QWidget*>(watched);
            QPainterPath path;
            path.addRoundedRect(QRectF(widget->rect()), radius_, radius_);
            // A mask also clips the target's child widgets. It has a fixed size, so it is made
            // anew at each resize from the widget's current rectangle.
            widget->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        // False lets the resize go on to the widget, which still has to handle it.
        return false;
    }

  private:
    double radius_;
};

} // namespace

// run and tint are moved into the base class, so the body must use this->run() and this->tint();
// the parameters are empty or unspecified by then.
TranslateView::TranslateView(std::shared_ptr<vel::TranslateRun> run, QColor tint, Workspace* workspace)
    : FlowScreenBase(std::move(run), std::move(tint)), workspace_(workspace),
      documentChange_([this](const std::optional<std::filesystem::path>& document) {
          // A document can go away again, and there may be no card for it; in both cases there is
          // nothing to scroll to.
          if (!document || !saved_) return;
          // The card was made in this refresh: lay it out first, so that it has a place to scroll to.
          column_->activate();
          scrollIntoView(scroll_, saved_, Align::top, scrollMilliseconds);
      }) {
    // Without a workspace from outside the view makes its own and keeps it in ownedWorkspace_;
    // workspace_ is the pointer used in either case and is not null from here on.
    if (!workspace_) {
        ownedWorkspace_ = std::make_unique<Workspace>();
        workspace_ = ownedWorkspace_.get();
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = plainScrollArea();
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll_);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(22, 22, 22, 22);
    column_->setSpacing(16);

    // B: progress or the start hint.
    writing_ = new WritingCard({}, {}, {}, this->tint());
    writing_->setVisible(false);
    hint_ = new StartHint(std::string(TranslateLook::startIcon),
                          qtext(TranslateLook::startText(pressText(this->run()->state().scenario, 1))),
                          this->tint());
    hint_->setVisible(false);
    column_->addWidget(writing_);
    column_->addWidget(hint_);

    // C: the saved card or the next-step hint, made when needed.
    savingBox_ = new QVBoxLayout;
    savingBox_->setContentsMargins(0, 0, 0, 0);
    column_->addLayout(savingBox_);

    // D: the saved menu board.
    pdfSection_ = new QWidget;
    auto* pdfColumn = new QVBoxLayout(pdfSection_);
    pdfColumn->setContentsMargins(0, 0, 0, 0);
    pdfColumn->setSpacing(10);
    auto* pdfHeading = new QHBoxLayout;
    pdfHeading->addWidget(
        new SectionTitle(qtext(std::string(TranslateLook::pdfTitle)), std::string(TranslateLook::pdfIcon)), 0,
        Qt::AlignVCenter);
    pdfHeading->addStretch(1);
    openPdf_ = new PageButton("열기", PageButton::Style::bordered, this->tint(), false);
    pdfHeading->addWidget(openPdf_, 0, Qt::AlignVCenter);
    pdfColumn->addLayout(pdfHeading);
    preview_ = new PdfPreview;
    preview_->setFixedHeight(previewHeight);
    // Not kept in a variable: preview_ owns the filter.
    new RoundedClip(preview_, 12);
    pdfColumn->addWidget(preview_);
    pdfSection_->setVisible(false);
    column_->addWidget(pdfSection_);
    column_->addStretch(1);
    // The path is read at the click, so the button opens the document of that moment; without one
    // the click does nothing.
    connect(openPdf_, &QPushButton::clicked, this, [this] {
        if (auto pdf = this->run()->pdf().get()) (void)workspace_->open(*pdf);
    });

    // The content gets its layout before it is handed over, as QScrollArea asks of a widget set
    // this way.
    scroll_->setWidget(content);
    // Watching starts last because refresh() uses the widgets made above.
    binding().watch(this->run()->results());
    binding().watch(this->run()->translating());
    binding().watch(this->run()->document());
    binding().watch(this->run()->pdf());
    binding().flush();
}

// Defined here, where Workspace is a complete type, since deleting ownedWorkspace_ needs it.
TranslateView::~TranslateView() = default;

// Works on one set of values read at the start, so the parts of the screen agree with each other
// during the call.
void TranslateView::refresh() {
    const auto& run = *this->run();
    const auto results = run.results().get();
    const auto translating = run.translating().get();
    const auto document = run.document().get();
    const auto pdf = run.pdf().get();

    // A language whose translation failed is named where its column would stand.
    const auto failed = failedStep(run.state());
    const auto failedCode = TranslateLook::failedLanguage(run.config().targets, results.size(), failed == 1);
    if (shownResults_ != results || shownFailedLanguage_ != failedCode) {
        // Stored before showSource(), because showMenu() and showTable() read shownFailedLanguage_
        // to add the failed column.
        shownFailedLanguage_ = failedCode;
        showSource(results);
        shownResults_ = results;
    }

    if (translating) {
        writing_->setContent(qtext(translating->engine), qtext(translating->title()),
                             qtext(translating->detail()));
        writing_->setVisible(true);
    } else {
        writing_->setVisible(false);
    }
    // Once a step failed, the hint's place says which and names the bar's button that takes it again.
    if (failed)
        hint_->setMessage("exclamationmark.triangle", qtext(failedStepText(run.state().scenario, *failed)));
    else
        hint_->setMessage(std::string(TranslateLook::startIcon),
                          qtext(TranslateLook::pressHint(pressTextFrom(run.state(), 1))));
    // The hint stands only while there is nothing else to see: no translation under way, no
    // result, and no failed language, whose column carries the message itself.
    hint_->setVisible(!translating && results.empty() && !failedCode);
    // Acts only when the failure changes, so later refreshes do not pull the presenter's scroll
    // position back. The scroll waits for the event loop, when the hint just shown has been laid
    // out, and having hint_ as its context drops it if the hint is gone.
    if (failed != shownFailure_) {
        shownFailure_ = failed;
        // Below a long menu the word of the failure would stand out of view.
        if (failed && hint_->isVisibleTo(this))
            QTimer::singleShot(0, hint_, [this] { scrollIntoView(scroll_, hint_, Align::bottom); });
    }

    showSaving(document, results);

    pdfSection_->setVisible(pdf.has_value());
    if (pdf) preview_->setPath(*pdf);

    // After the saved card exists, so that the scroll has somewhere to go.
    documentChange_.update(document);
}

// Replaces the whole block of source and translations. Either builder below must leave the new
// widget in source_, without a parent, for the column to take over.
void TranslateView::showSource(const std::vector<quarn::TranslationResult>& results) {
    if (source_) {
        column_->removeWidget(source_);
        delete source_;
        source_ = nullptr;
    }
    // The cards were children of the deleted block, so the old pointers may not be used any more.
    cards_.clear();
    tableTexts_.clear();
    if (run()->config().layout == vel::TranslateConfig::Layout::menu)
        showMenu(results);
    else
        showTable(results);
    // Index 0 keeps the block above the progress card and the hint, which were added to the column
    // earlier.
    column_->insertWidget(0, source_);
    source_->show();
}

void TranslateView::showMenu(const std::vector<quarn::TranslationResult>& results) {
    const auto& config = run()->config();
    const auto prices = TranslateLook::prices(config);
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    // The source comes first, then the results in their order, then a failed language: two results
    // and a failure make four cards. The source has no route to show.
    cards_.push_back(new MenuCard(qtext(std::string(TranslateLook::sourceTitle)), std::nullopt,
                                  TranslateLook::sourceLines(config), prices, tint()));
    for (const auto& result : results) {
        cards_.push_back(new MenuCard(qtext(quarn::Translator::languageName(result.language)), result.route,
                                      result.texts, prices, tint()));
    }
    if (shownFailedLanguage_) {
        // Without lines or prices the card shows its language, and the note takes the place of the
        // translation.
        auto* failedCard = new MenuCard(qtext(quarn::Translator::languageName(*shownFailedLanguage_)),
                                        std::nullopt, {}, {}, tint());
        failedCard->setNote(qtext(failedStepText(run()->state().scenario, 1)));
        cards_.push_back(failedCard);
    }
    // The columns share the screen's width, each at most its own: every language in view side by side.
    for (auto* card : cards_)
        row->addWidget(card, 1, Qt::AlignTop);
    // With factor 0 the empty space gets only what the cards leave over once they are at their
    // widest, so they stay together on the left.
    row->addStretch(0);
    source_ = strip;
}

void TranslateView::showTable(const std::vector<quarn::TranslationResult>& results) {
    const auto& items = run()->config().items;
    auto* table = new QWidget;
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    // The headings are collected beside the widgets, and tableTexts_ ends up holding the table's
    // text row by row, headings first.
    std::vector<QString> header{qtext(std::string(TranslateLook::sourceTitle))};
    grid->addWidget(wrapped(header.front(), TextStyle::headline, QFont::DemiBold), 0, 0,
                    Qt::AlignTop | Qt::AlignLeft);
    for (size_t column = 0; column < results.size(); ++column) {
        const auto& result = results[column];
        auto* cell = new QWidget;
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        header.push_back(qtext(quarn::Translator::languageName(result.language)));
        stack->addWidget(wrapped(header.back(), TextStyle::headline, QFont::DemiBold));
        stack->addWidget(routeBadge(result.route), 0, Qt::AlignLeft);
        // Column 0 belongs to the source, so result 0 stands in column 1.
        grid->addWidget(cell, 0, static_cast<int>(column) + 1, Qt::AlignTop | Qt::AlignLeft);
    }
    // The index of the last column and not the number of columns: with two results it is 2, and a
    // failed language raises it to 3.
    int columns = static_cast<int>(results.size());
    if (shownFailedLanguage_) {
        auto* cell = new QWidget;
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        header.push_back(qtext(quarn::Translator::languageName(*shownFailedLanguage_)));
        stack->addWidget(wrapped(header.back(), TextStyle::headline, QFont::DemiBold));
        auto* note = wrapped(qtext(failedStepText(run()->state().scenario, 1)), TextStyle::callout);
        note->setObjectName("translateFailedLanguage");
        stack->addWidget(note);
        ++columns;
        // The failure note wraps over the whole column: a left-aligned cell would keep its one-line width.
        grid->addWidget(cell, 0, columns, Qt::AlignTop);
    }
    tableTexts_.push_back(header);
    // Item 0 goes to grid row 1, below the headings. Rows have a text for the source and for each
    // result, so the failed column stays empty under its note.
    for (size_t index = 0; index < items.size(); ++index) {
        const int row = static_cast<int>(index) + 1;
        std::vector<QString> texts{qtext(items[index].text)};
        for (const auto& result : results)
            texts.push_back(qtext(TranslateLook::cell(result, index)));
        for (size_t column = 0; column < texts.size(); ++column)
            grid->addWidget(wrapped(texts[column], TextStyle::title3), row, static_cast<int>(column),
                            Qt::AlignTop);
        // Moved only after the labels were made from it.
        tableTexts_.push_back(std::move(texts));
    }
    // The columns share the width; long texts wrap instead of scrolling sideways.
    for (int column = 0; column <= columns; ++column)
        grid->setColumnStretch(column, 1);
    source_ = table;
}

void TranslateView::showSaving(const std::optional<std::filesystem::path>& document,
                               const std::vector<quarn::TranslationResult>& results) {
    const auto& state = run()->state();
    // One section is chosen per call, so at most one of the two keys below is set and the saved
    // card and the next-step hint do not stand together.
    const auto section = TranslateLook::saveSection(document.has_value(), state.status().get());
    std::optional<std::pair<std::filesystem::path, std::string>> savedKey;
    std::optional<std::string> nextKey;
    bool menu = run()->config().layout == vel::TranslateConfig::Layout::menu;
    // saveSection() must answer saved only with a document present, since the path is read from it
    // here.
    if (section == TranslateLook::SaveSection::saved)
        savedKey.emplace(*document,
                         TranslateLook::savedDetail(results.size(), vel::TranslateRun::routeMarks(results)));
    // The scenario needs at least three steps for this section; the third one's title is shown.
    if (section == TranslateLook::SaveSection::next) nextKey = state.scenario.steps[2].title;

    // The key holds the path and the detail text, so a changed detail makes a new card even for
    // the same file. Deleting the old card also takes it out of savingBox_, and saved_ becomes
    // null when no card follows, which the scroll callback checks.
    if (savedKey != shownSaved_) {
        delete saved_;
        saved_ =
            savedKey ? new SavedTranslation(savedKey->first, savedKey->second, tint(), *workspace_) : nullptr;
        if (saved_) {
            savingBox_->addWidget(saved_);
            // Shown now rather than on the layout's next turn, so that a scroll to it finds it placed.
            saved_->show();
        }
        shownSaved_ = savedKey;
    }
    // Compared separately from the saved card: when saving is done this key becomes empty, and the
    // hint is deleted without a successor.
    if (nextKey != shownNext_) {
        delete next_;
        next_ = nextKey ? new SaveNext(*nextKey, menu, tint()) : nullptr;
        if (next_) {
            savingBox_->addWidget(next_);
            next_->show();
        }
        shownNext_ = nextKey;
    }
}

} // namespace dravik
