/*
 * Builds the document recognition screen and keeps it in step with its run. The constructor lays
 * out the panes once, and refresh() then copies the run's values into them. What the user does
 * goes the other way: a chosen sample, a dropped picture or a question is written to the run, and
 * the widgets take it over at the next refresh. The sample picker, the outlines, the texts and the
 * suggestion links are remade only when their value differs from the remembered copy. Within
 * refresh() the picture has to come before the document, because both compare against the same
 * remembered document.
 */
#include "Dravik/UI/Screens/OCRView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/OCRLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Components/Divider.h"
#include "Dravik/UI/Components/DroppedFiles.h"
#include "Dravik/UI/Components/ImageBox.h"
#include "Dravik/UI/Components/ImageConversion.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Demo/Zoomable.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "VelCore/Flows/DroppedImage.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

constexpr int ocrAnswerSize = 20;
constexpr double ocrTableRadius = 10;

// One recognised table: its rows as a grid on a rounded ground, the header row bold.
class OCRTableBlock : public QWidget {
  public:
    // The rows may differ in length, since each cell is placed by its own row and column index and
    // a short row simply leaves the rest of its grid line empty.
    OCRTableBlock(const quarn::OCRTable& table, QWidget* parent) : QWidget(parent) {
        setObjectName("ocrTable");
        auto* grid = new QGridLayout(this);
        grid->setContentsMargins(10, 10, 10, 10);
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(6);
        grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        // Ends up as the length of the longest row, which is also the index of the first column
        // without any cell.
        int widest = 0;
        for (size_t row = 0; row < table.rows.size(); ++row) {
            const auto& cells = table.rows[row];
            widest = std::max(widest, static_cast<int>(cells.size()));
            for (size_t cell = 0; cell < cells.size(); ++cell) {
                auto* label = textLabel(qtext(cells[cell]), TextStyle::callout, Theme::label(),
                                        row == 0 ? QFont::Bold : QFont::Normal, this);
                label->setObjectName("ocrCell");
                label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                grid->addWidget(label, static_cast<int>(row), static_cast<int>(cell));
            }
        }
        // The column after the last cell takes the spare width, so the text columns stay packed at
        // the left. With rows of 3 and 2 cells `widest` is 3: the cells fill columns 0 to 2 and
        // column 3 stretches.
        grid->setColumnStretch(widest, 1);
        // Maximum makes the hinted height the upper limit, so a small table does not grow to fill
        // the pane.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath ground;
        ground.addRoundedRect(QRectF(rect()), ocrTableRadius, ocrTableRadius);
        painter.fillPath(ground, Theme::secondaryBackground());
    }
};

// Takes items from the front until `keep` are left, so it would be the last ones that stay; the
// callers here pass 0 and empty the layout. takeAt() hands over only the layout item, while the
// widget still belongs to its parent and would remain drawn there, so both are deleted, the widget
// first because it is reached through the item.
void ocrClear(QVBoxLayout* layout, int keep) {
    while (layout->count() > keep) {
        QLayoutItem* item = layout->takeAt(0);
        delete item->widget();
        delete item;
    }
}

} // namespace

// Starts without image or boxes; OCRView::showPicture() supplies both.
ScanPicture::ScanPicture(QWidget* parent) : BoxedImage(QImage(), {}, parent) {
    setObjectName("ocrPicture");
    setAcceptDrops(true);
    // A frame per text line: a thin pen just outside the line keeps the scan's small print readable.
    setLineWidth(lineWidthOfLines);
    setFramesOutside(true);
}

// Only the presence of URLs is checked here; which file is usable is settled after the drop. Qt
// sends the later move and drop events only to a widget that accepted the enter event.
void ScanPicture::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Uses the same test as the enter event, so the drag is not refused halfway across the picture.
void ScanPicture::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// URLs in the drag do not guarantee files, so the list is checked again and an empty one refuses
// the drop.
void ScanPicture::dropEvent(QDropEvent* event) {
    const auto files = droppedFiles(event->mimeData());
    if (files.empty()) {
        event->ignore();
        return;
    }
    // Accepted at once; the picture arrives later, or not at all when the file is none.
    event->acceptProposedAction();
    if (onDrop) onDrop(files);
}

OCRView::OCRView(std::shared_ptr<vel::OCRRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent),
      recognition_([this](const vel::StepStatus::Kind& now) {
          // The constructor's parameter `run` hides the accessor of that name and has already been
          // passed on with std::move, so the code here goes through this->run().
          if (auto tab = OCRLook::tabAfterRecognition(now, this->run()->document().get())) setTab(*tab);
      }),
      answering_([this](const vel::StepStatus::Kind& now) {
          // answerBefore_ still holds step 2's status from the refresh before, because refresh()
          // overwrites it only after this callback had its chance to run.
          if (auto tab = OCRLook::tabAfterAnswer(answerBefore_, now)) setTab(*tab);
      }) {
    setObjectName("ocrView");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(this);
    left_ = new QVBoxLayout(left);
    left_->setContentsMargins(18, 18, 18, 18);
    left_->setSpacing(10);
    left_->setAlignment(Qt::AlignVCenter);
    picture_ = new ScanPicture(left);
    picture_->onDrop = [this](const std::vector<std::filesystem::path>& files) { drop(files); };
    // The presenter can enlarge the scan: a second picture with the same image and frames.
    Zoomable::attach(picture_, "scan",
                     [picture = QPointer<ScanPicture>(picture_)]() -> std::unique_ptr<QWidget> {
                         if (!picture) return nullptr;
                         // The copy is made from what the picture shows at the moment of
                         // enlarging. It is a plain BoxedImage, so it takes no drops, and the line
                         // width and frame placement have to be carried over by hand.
                         auto copy = std::make_unique<BoxedImage>(picture->image(), picture->boxes());
                         copy->setLineWidth(picture->lineWidth());
                         copy->setFramesOutside(picture->framesOutside());
                         return copy;
                     });
    left_->addWidget(picture_, 1);
    auto* dropHint = textLabel("문서 사진을 끌어다 놓아도 됩니다", TextStyle::caption,
                               Theme::secondaryLabel(), QFont::Normal, left);
    dropHint->setAlignment(Qt::AlignHCenter);
    left_->addWidget(dropHint);
    row->addWidget(left, 1);

    row->addWidget(divider(Qt::Vertical, this));

    auto* side = new QWidget(this);
    // The side pane keeps its width and the left half, added with stretch 1, takes whatever the
    // window has left.
    side->setFixedWidth(sidePaneWidth);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(18, 18, 18, 18);
    sideColumn->setSpacing(12);
    tabPicker_ = new SegmentedPicker(
        {{"문단", OCRLook::paragraphsTab}, {"표", OCRLook::tablesTab}, {"질문", OCRLook::questionTab}}, 0,
        side);
    tabPicker_->onChange = [this](const SegmentedPicker::Value& value) { setTab(std::get<int>(value)); };
    sideColumn->addWidget(tabPicker_);

    // Needs no parent here, as the scroll area takes ownership in setWidget().
    auto* body = new QWidget;
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);
    content->setAlignment(Qt::AlignTop);
    scroll_ = new QScrollArea(side);
    scroll_->setWidget(body);
    // The body follows the viewport's width. The wrapped texts depend on this, as there is no
    // horizontal scroll bar to reach anything wider.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the viewport's width the same, so the text does not wrap
    // anew when a growing answer first overflows the pane.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sideColumn->addWidget(scroll_, 1);

    // The hint and the three panes share this one column; showPane() leaves at most one of them
    // visible.
    hint_ = textLabel({}, TextStyle::body, Theme::secondaryLabel(), QFont::Normal, body);
    hint_->setObjectName("ocrHint");
    hint_->setWordWrap(true);
    content->addWidget(hint_);

    paragraphsPane_ = new QWidget(body);
    paragraphList_ = new QVBoxLayout(paragraphsPane_);
    paragraphList_->setContentsMargins(0, 0, 0, 0);
    paragraphList_->setSpacing(10);
    content->addWidget(paragraphsPane_);

    tablesPane_ = new QWidget(body);
    auto* tables = new QVBoxLayout(tablesPane_);
    tables->setContentsMargins(0, 0, 0, 0);
    tables->setSpacing(10);
    // The table blocks get a layout of their own inside the pane, so that clearing it leaves the
    // "no tables" label and the accuracy pill below it in place.
    tableList_ = new QVBoxLayout;
    tableList_->setSpacing(10);
    tables->addLayout(tableList_);
    noTables_ =
        textLabel("표가 없는 문서예요", TextStyle::body, Theme::secondaryLabel(), QFont::Normal, tablesPane_);
    tables->addWidget(noTables_);
    const MarkLook seal = tableAccuracyMark();
    accuracyPill_ = new Pill({}, std::string(seal.symbol), Theme::color(seal.tint), false, tablesPane_);
    accuracyPill_->setObjectName("ocrAccuracy");
    tables->addWidget(accuracyPill_, 0, Qt::AlignLeft);
    content->addWidget(tablesPane_);

    questionPane_ = new QWidget(body);
    auto* question = new QVBoxLayout(questionPane_);
    question->setContentsMargins(0, 0, 0, 0);
    question->setSpacing(10);
    questionField_ = new QLineEdit(questionPane_);
    questionField_->setObjectName("ocrQuestion");
    questionField_->setPlaceholderText("문서에 질문");
    questionField_->setFont(Theme::font(TextStyle::title3));
    // textEdited is sent for the user's typing only, not for setText(). When refresh() puts the
    // run's question into the field, nothing is written back to the run.
    QObject::connect(questionField_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { this->run()->setQuestion(text.toStdString()); });
    // Return only takes the focus from the field; it does not start the answering step.
    QObject::connect(questionField_, &QLineEdit::returnPressed, questionField_, &QWidget::clearFocus);
    question->addWidget(questionField_);
    suggestionRow_ = new QWidget(questionPane_);
    auto* links = new QVBoxLayout(suggestionRow_);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(2);
    links->setAlignment(Qt::AlignLeft);
    question->addWidget(suggestionRow_);
    answer_ =
        new StreamText({}, ocrAnswerSize,
                       qtext(pressText(this->run()->state().scenario, 2) + " 누르면 이 컴퓨터의 모델이 답합니다"),
                       questionPane_);
    answer_->setObjectName("ocrAnswer");
    question->addWidget(answer_);
    content->addWidget(questionPane_);
    row->addWidget(side);

    // Comes last because refresh() uses the widgets built above. The sample picker is the
    // exception: showSamples() makes it on the first refresh.
    const auto& watched = *this->run();
    binding().watch(watched.selected());
    binding().watch(watched.custom());
    binding().watch(watched.document());
    binding().watch(watched.question());
    binding().watch(watched.answer());
    binding().watch(watched.tableAccuracy());
    binding().flush();
}

// Keeps the number as given. One that is neither the paragraphs nor the tables tab lights the
// question segment, but tab_ and the pane choice still see the original number. It may be called
// without a document, since showPane() takes that into account.
void OCRView::setTab(int tab) {
    tab_ = tab;
    tabPicker_->setSelected(
        tab == OCRLook::paragraphsTab || tab == OCRLook::tablesTab ? tab : OCRLook::questionTab);
    showPane();
}

// Copies the run's present values into the widgets, whichever of them changed; the helpers skip
// what is already drawn.
void OCRView::refresh() {
    const auto& shown = *run();
    const auto& state = shown.state();
    showSamples();
    const auto document = shown.document().get();
    showPicture(document);
    showDocument(document);

    const std::string question = shown.question().get();
    // setText() moves the cursor to the end and drops the selection and the undo history. While
    // the user types, the field already equals the run's question, so the comparison spares the
    // cursor in the middle of a word.
    if (questionField_->text().toStdString() != question) questionField_->setText(qtext(question));
    showSuggestions(shown.suggestions());
    answer_->setText(shown.answer().get());
    // Once a step failed, the answer's place says which and names the bar's button that takes it again.
    const auto failed = failedStep(state);
    const QString waiting =
        qtext(failed ? failedStepText(state.scenario, *failed)
                     : pressText(state.scenario, 2) + " 누르면 이 컴퓨터의 모델이 답합니다");
    if (answer_->placeholder() != waiting) answer_->setPlaceholder(waiting);
    const auto accuracy = shown.tableAccuracy().get();
    // Without an accuracy the pill is hidden and keeps its old look, which is replaced before it
    // shows again.
    accuracyPill_->setVisible(accuracy.has_value());
    if (accuracy) {
        const MarkLook seal = tableAccuracyMark();
        accuracyPill_->setLook(qtext(OCRLook::accuracyText(*accuracy)), std::string(seal.symbol),
                               Theme::color(seal.tint), false);
    }
    // The text is set even while the hint is hidden, so it is up to date whenever showPane()
    // brings it up.
    hint_->setText(qtext(OCRLook::stateHint(state.status().get(), pressText(state.scenario, 1),
                                            pressText(state.scenario, 1, true))));

    // These may switch the tab through setTab(). The order of the next three lines matters: if
    // answerBefore_ were assigned before the second update, its callback would compare the new
    // status with itself and miss the change.
    recognition_.update(state.statusOf(1).kind);
    answering_.update(state.statusOf(2).kind);
    answerBefore_ = state.statusOf(2).kind;
    // Needed even when the tab stayed the same, because a document that has just arrived or gone
    // changes which pane belongs to that tab.
    showPane();
}

// Replaces the picker only when the titles differ from those shown; otherwise just its selection
// and enabled state are updated. Each option's value is the page's position in pages(), the same
// number that setSelected() gets.
void OCRView::showSamples() {
    const auto pages = run()->pages();
    std::vector<std::string> titles;
    for (const auto& page : pages)
        titles.push_back(page.title);
    if (!samplePicker_ || titles != shownTitles_) {
        shownTitles_ = titles;
        // Does nothing the first time, when the pointer is still null. Later, deleting the widget
        // also takes it out of the layout, and the new picker goes in at index 0, above the
        // picture.
        delete samplePicker_;
        std::vector<SegmentedPicker::Option> options;
        for (size_t index = 0; index < titles.size(); ++index)
            options.push_back({qtext(titles[index]), static_cast<int>(index)});
        samplePicker_ = new SegmentedPicker(std::move(options), 0, left_->parentWidget());
        samplePicker_->setObjectName("ocrSamples");
        samplePicker_->setVisible(!titles.empty());
        samplePicker_->onChange = [this](const SegmentedPicker::Value& value) {
            run()->setSelected(std::get<int>(value));
        };
        left_->insertWidget(0, samplePicker_, 0, Qt::AlignHCenter);
    }
    samplePicker_->setSelected(static_cast<int>(run()->selected().get()));
    // The sample cannot be changed while a step is running.
    samplePicker_->setEnabled(!run()->state().isRunning());
}

// A dropped picture takes precedence over the sample: with one present the URL is left empty, so
// clearing it makes the URL differ again and the sample is loaded anew.
void OCRView::showPicture(const std::optional<quarn::OCRDocument>& document) {
    const auto custom = run()->custom().get();
    const auto url = custom ? std::nullopt : run()->selectedImageURL();
    // The dropped picture is compared by pointer, not by pixels, so a second drop of the same file
    // counts as new if it brings a new image object. pictureDrawn_ lets the first pass through
    // even if both values are empty.
    if (!pictureDrawn_ || custom != shownCustom_ || url != shownURL_) {
        pictureDrawn_ = true;
        shownCustom_ = custom;
        shownURL_ = url;
        // A missing or unreadable sample ends as a null image, which hides the picture just below.
        QImage image = custom ? toQImage(*custom) : ImageBox::load(url).value_or(QImage());
        picture_->setImage(std::move(image));
    }
    // Without a picture there is nothing to outline or drop on.
    picture_->setVisible(!picture_->image().isNull());
    // Relies on shownDocument_ still being the previous document. If showDocument() had run first,
    // the two would already match and the new outlines would never be set.
    if (documentDrawn_ && document == shownDocument_) return;
    std::vector<BoxedImage::Box> boxes;
    if (document) {
        QColor frame = tint();
        frame.setAlphaF(lineBoxOpacity);
        for (const auto& line : document->lines)
            boxes.push_back({QRectF(line.box.x, line.box.y, line.box.width, line.box.height), frame, {}});
    }
    // Without a document the list is empty, which removes the outlines of the previous one.
    picture_->setBoxes(std::move(boxes));
}

// Remembers the new document, then clears both lists before checking whether there is one, so the
// texts of an old document do not outlive it.
void OCRView::showDocument(const std::optional<quarn::OCRDocument>& document) {
    if (documentDrawn_ && document == shownDocument_) return;
    documentDrawn_ = true;
    shownDocument_ = document;
    ocrClear(paragraphList_, 0);
    ocrClear(tableList_, 0);
    if (!document) return;
    for (const auto& paragraph : document->paragraphs) {
        auto* text =
            textLabel(qtext(paragraph), TextStyle::title3, Theme::label(), QFont::Normal, paragraphsPane_);
        text->setObjectName("ocrParagraph");
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        paragraphList_->addWidget(text);
    }
    for (const auto& table : document->tables)
        tableList_->addWidget(new OCRTableBlock(table, tablesPane_));
    noTables_->setVisible(document->tables.empty());
}

// suggestionsDrawn_ marks the first pass. After that an equal list returns early and the links
// stay the same widgets.
void OCRView::showSuggestions(const std::vector<std::string>& suggestions) {
    if (suggestionsDrawn_ && suggestions == shownSuggestions_) return;
    suggestionsDrawn_ = true;
    shownSuggestions_ = suggestions;
    // The cast holds because the constructor gave this row a QVBoxLayout.
    auto* links = static_cast<QVBoxLayout*>(suggestionRow_->layout());
    ocrClear(links, 0);
    for (const auto& suggestion : suggestions) {
        auto* link =
            new PageButton(qtext(suggestion), PageButton::Style::borderless, tint(), false, suggestionRow_);
        link->setObjectName("ocrSuggestion");
        // The text is captured by copy, as the click comes long after the loop. The link writes
        // only to the run; the field picks the question up in refresh().
        QObject::connect(link, &QPushButton::clicked, this,
                         [this, suggestion] { run()->setQuestion(suggestion); });
        links->addWidget(link, 0, Qt::AlignLeft);
    }
}

// The choice depends on the tab and on whether there is a document. It yields a single pane value
// and each widget is compared with a different one, so no two can be visible together.
void OCRView::showPane() {
    const auto pane = OCRLook::pane(run()->document().get().has_value(), tab_);
    hint_->setVisible(pane == OCRLook::Pane::hint);
    paragraphsPane_->setVisible(pane == OCRLook::Pane::paragraphs);
    tablesPane_->setVisible(pane == OCRLook::Pane::tables);
    questionPane_->setVisible(pane == OCRLook::Pane::question);
}

// Of several dropped files at most one is used; if none qualifies, the current picture stays.
void OCRView::drop(const std::vector<std::filesystem::path>& files) {
    const auto file = OCRLook::droppedFile(files);
    if (!file) return;
    // The picture reaches the run even when this screen is gone by then.
    vel::loadDroppedImage(run(), *file,
                          [](vel::DemoRun& target, std::shared_ptr<const quarn::Image> picture) {
                              // The cast is valid because the target is the run passed in above,
                              // an OCRRun. The callback captures nothing of the view.
                              static_cast<vel::OCRRun&>(target).setCustom(std::move(picture));
                          });
}

// The layout holds nothing but links, so the order of its items is the order of the suggestions.
std::vector<QWidget*> OCRView::suggestionLinks() const {
    std::vector<QWidget*> links;
    for (int index = 0; index < suggestionRow_->layout()->count(); ++index)
        links.push_back(suggestionRow_->layout()->itemAt(index)->widget());
    return links;
}

// Reads the texts back from the labels on screen rather than from the document. The stretch column
// at the right holds no item and therefore adds no cell.
std::vector<std::vector<std::vector<QString>>> OCRView::tableTexts() const {
    std::vector<std::vector<std::vector<QString>>> tables;
    for (int index = 0; index < tableList_->count(); ++index) {
        auto* block = tableList_->itemAt(index)->widget();
        auto* grid = block ? qobject_cast<QGridLayout*>(block->layout()) : nullptr;
        if (!grid) continue;
        std::vector<std::vector<QString>> rows(static_cast<size_t>(grid->rowCount()));
        for (int cell = 0; cell < grid->count(); ++cell) {
            int gridRow = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid->getItemPosition(cell, &gridRow, &column, &rowSpan, &columnSpan);
            auto* label = qobject_cast<QLabel*>(grid->itemAt(cell)->widget());
            if (!label) continue;
            auto& cells = rows[static_cast<size_t>(gridRow)];
            // A row grows just far enough for its highest column, whatever order the items come
            // in. A cell in column 2 makes the row 3 long, and a row with two cells stays at 2.
            if (cells.size() <= static_cast<size_t>(column)) cells.resize(static_cast<size_t>(column) + 1);
            cells[static_cast<size_t>(column)] = label->text();
        }
        tables.push_back(std::move(rows));
    }
    return tables;
}

std::vector<QString> OCRView::paragraphTexts() const {
    std::vector<QString> texts;
    for (int index = 0; index < paragraphList_->count(); ++index) {
        if (auto* label = qobject_cast<QLabel*>(paragraphList_->itemAt(index)->widget()))
            texts.push_back(label->text());
    }
    return texts;
}

} // namespace dravik
