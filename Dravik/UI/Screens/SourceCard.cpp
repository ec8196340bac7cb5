/*
 * Shows which documents questions are asked of and collects the paths of new ones. State flows in
 * through display(), which stores the inputs, rebuilds the rows only when they differ, and ends in
 * showTargeted(), where the drop zone's label, colours and spinner are settled. Drag events change
 * only targeted_ and go through the same showTargeted(), so a hover and a new state can come in
 * any order. Paths leave through onDocs, from a drop or from the file picker, and the wish to go
 * back to the sample leaves through onSample; the card changes none of its documents itself and
 * waits for the next display().
 */
#include "Dravik/UI/Screens/SourceCard.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "Dravik/Model/Screens/RagLook.h"
#include "Dravik/UI/Components/FilePicker.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Visual/AdaptiveGrid.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// Lines of files left out the drop zone shows before its list scrolls.
constexpr size_t leftOutVisibleLines = 5;

// The colour is taken by value, so the caller's own keeps its alpha.
QColor sourceAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

// A title cut in the middle when it does not fit its one line.
class SourceTitle : public QLabel {
  public:
    // The ignored width hint keeps a long title from widening its row: the label takes what the
    // layout gives it, down to 40, and the text is cut to fit.
    SourceTitle(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setFont(Theme::font(TextStyle::title3, QFont::DemiBold));
        QPalette colors = palette();
        colors.setColor(QPalette::WindowText, Theme::label());
        setPalette(colors);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(full_);
    }
    const QString& full() const { return full_; }

  protected:
    // Cuts from full_ and not from the text shown, so a title shortened in a narrow window gets
    // its letters back when the row widens.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    }

  private:
    QString full_;
};

// One document: its symbol in the tint, its title and a subtitle, on a faint tinted ground.
class SourceRow : public QWidget {
  public:
    SourceRow(const std::string& symbol, const QString& title, const QString& subtitle, QColor tint,
              QWidget* parent)
        : QWidget(parent), tint_(tint) {
        setObjectName("sourceRow");
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        auto* icon = new QLabel(this);
        constexpr int side = 22;
        icon->setPixmap(SymbolIcon::pixmap(symbol, side, tint, devicePixelRatioF()));
        SymbolIcon::markSymbol(icon, symbol);
        row->addWidget(icon);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        title_ = new SourceTitle(title, this);
        lines->addWidget(title_);
        subtitle_ = textLabel(subtitle, TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, this);
        lines->addWidget(subtitle_);
        row->addLayout(lines, 1);
    }
    // The whole title, even while the label shows it cut.
    QString title() const { return title_->full(); }
    QString subtitle() const { return subtitle_->text(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(sourceAlpha(tint_, 0.35), 1));
        painter.setBrush(sourceAlpha(tint_, 0.10));
        // A pen 1 wide is drawn half to each side of its path, so moving the path in by 0.5 keeps
        // the whole border inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

  private:
    QColor tint_;
    SourceTitle* title_;
    QLabel* subtitle_;
};

// The drop zone: a dashed rounded border, tinted and filled while a drag hovers.
class SourceDropZone : public QWidget {
  public:
    SourceDropZone(QColor tint, QWidget* parent) : QWidget(parent), tint_(tint) {}
    void setTargeted(bool targeted) {
        targeted_ = targeted;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half of the 1.5 wide pen, so that the dashed border is not cut at the widget's edge.
        const QRectF inside = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        // The fill goes first and without a pen, so that the dashes drawn afterwards lie on top of
        // it.
        if (targeted_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(sourceAlpha(tint_, 0.08));
            painter.drawRoundedRect(inside, 10, 10);
        }
        QPen dashed(targeted_ ? tint_ : sourceAlpha(Theme::secondaryLabel(), 0.5), 1.5);
        // Dashes of 6 and gaps of 4 points, in units of the pen's width.
        dashed.setDashPattern({6 / 1.5, 4 / 1.5});
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inside, 10, 10);
    }

  private:
    QColor tint_;
    bool targeted_ = false;
};

// The grid keeps the height its rows need at its width: the screen's column would squeeze it otherwise.
class SourceGrid : public QWidget {
  public:
    explicit SourceGrid(QWidget* parent) : QWidget(parent) {
        auto* grid = new AdaptiveGrid(240, 8, this);
        grid->setContentsMargins(0, 0, 0, 0);
    }
    // Turns the layout's height for the present width into a minimum height. It has to run after a
    // change of width, which resizeEvent sees to, and after a change of rows, which showRows sees
    // to.
    void fitHeight() {
        const int needed = layout()->heightForWidth(width());
        if (needed != minimumHeight()) setMinimumHeight(needed);
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        fitHeight();
    }
};

// Keeps the order of the drag and leaves out URLs that are not local files: two files and a web
// link give two paths. Without data, or with plain text only, the result is empty.
std::vector<std::filesystem::path> sourceLocalPaths(const QMimeData* data) {
    std::vector<std::filesystem::path> paths;
    if (data == nullptr) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
    }
    return paths;
}

// Decides whether a drag concerns the card at all; one that carries no local file is left
// unaccepted.
bool sourceHasFiles(const QMimeData* data) {
    return !sourceLocalPaths(data).empty();
}

} // namespace

// The picker is kept as a reference, so it must outlive the card. All widgets are made here once;
// later calls change their content, and only the rows are made anew.
SourceCard::SourceCard(QColor tint, FilePicker& picker, QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)), filePicker_(picker) {
    setObjectName("sourceCard");
    // Drops are taken by the card itself and not by the zone, so a drag over the title or the grid
    // counts too.
    setAcceptDrops(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    // The grid and the drop zone take the card's whole width.
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* card = new Card(14, body, this);
    outer->addWidget(card);

    auto* head = new QHBoxLayout;
    head->addWidget(new SectionTitle("물어볼 문서", "books.vertical", body));
    head->addStretch(1);
    back_ = new PageButton("샘플로 돌아가기", PageButton::Style::borderless, tint_, false, body);
    back_->setObjectName("sourceBack");
    // onSample is looked up at the click, so it may be set or replaced after the constructor has
    // run.
    QObject::connect(back_, &QPushButton::clicked, this, [this] {
        if (onSample) onSample();
    });
    head->addWidget(back_);
    column->addLayout(head);

    rows_ = new SourceGrid(body);
    column->addWidget(rows_);
    more_ = textLabel({}, TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, body);
    more_->setObjectName("sourceMore");
    column->addWidget(more_);

    // Kept as a plain QWidget in dropZone_ and cast back in showTargeted(), so dropZone_ must stay
    // a SourceDropZone. The same holds for rows_ and SourceGrid.
    auto* zone = new SourceDropZone(tint_, body);
    dropZone_ = zone;
    auto* zoneColumn = new QVBoxLayout(zone);
    zoneColumn->setContentsMargins(12, 8, 12, 8);
    zoneColumn->setSpacing(6);
    auto* zoneRow = new QHBoxLayout;
    zoneRow->setContentsMargins(0, 0, 0, 0);
    zoneRow->setSpacing(8);
    zoneColumn->addLayout(zoneRow);
    spinner_ = new Spinner(14, zone);
    zoneRow->addWidget(spinner_);
    tray_ = new QLabel(zone);
    SymbolIcon::markSymbol(tray_, "tray.and.arrow.down");
    zoneRow->addWidget(tray_);
    hint_ = textLabel({}, TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, zone);
    hint_->setObjectName("sourceHint");
    hint_->setWordWrap(true);
    zoneRow->addWidget(hint_, 1);
    zoneRow->addSpacing(8);
    picker_ = new PageButton({}, PageButton::Style::bordered, tint_, false, zone);
    picker_->setObjectName("sourcePicker");
    QObject::connect(picker_, &QPushButton::clicked, this, [this] { pickInFileManager(); });
    zoneRow->addWidget(picker_);
    // Every file left out has its line; a long list scrolls within a few lines' height.
    leftOutArea_ = new QScrollArea(zone);
    leftOutArea_->setObjectName("sourceLeftOut");
    leftOutArea_->setFrameShape(QFrame::NoFrame);
    leftOutArea_->setWidgetResizable(true);
    leftOutArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the text fills its background, so the zone's tint during a hover
    // shows through the list.
    leftOutArea_->viewport()->setAutoFillBackground(false);
    leftOutText_ = textLabel({}, TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, leftOutArea_);
    leftOutText_->setWordWrap(true);
    leftOutText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    leftOutArea_->setWidget(leftOutText_);
    // Must come after setWidget(), which switches the background filling of its widget on.
    leftOutText_->setAutoFillBackground(false);
    leftOutArea_->hide();
    zoneColumn->addWidget(leftOutArea_);
    column->addWidget(zone);

    // Gives the labels, buttons and rows a consistent state before the first real inputs arrive.
    display("샘플", 0, {}, false, false);
}

void SourceCard::display(const std::string& sample, size_t sampleCount,
                         const std::vector<vel::Corpus::Doc>& docs, bool indexing, bool busy,
                         const std::string& problem, const std::vector<vel::LeftOutFile>& leftOut) {
    // Compared before the members are overwritten below. shownOnce_ makes the first call build the
    // rows even if its inputs equal the members' initial values.
    const bool rowsChanged = !shownOnce_ || sample != sample_ || sampleCount != sampleCount_ || docs != docs_;
    shownOnce_ = true;
    sample_ = sample;
    sampleCount_ = sampleCount;
    docs_ = docs;
    indexing_ = indexing;
    busy_ = busy;
    problem_ = problem;
    if (rowsChanged) showRows();
    // An unchanged list is left alone, so its text is not set again at each display().
    if (leftOut != leftOut_) {
        leftOut_ = leftOut;
        QStringList lines;
        for (const auto& file : leftOut_)
            lines.push_back(qtext(RagLook::leftOutLine(file)));
        leftOutText_->setText(lines.join('\n'));
        // As tall as its lines, up to five; a longer list scrolls.
        const int shown = static_cast<int>(std::min<size_t>(leftOut_.size(), leftOutVisibleLines));
        // With 3 files the area is 3 line spacings and 2 pixels high; with 12 it stops at 5
        // spacings and 2 pixels.
        leftOutArea_->setFixedHeight(shown * leftOutText_->fontMetrics().lineSpacing() + 2);
        leftOutArea_->setVisible(!leftOut_.empty());
    }
    const bool hasDocuments = !docs_.empty();
    back_->setVisible(hasDocuments);
    back_->setEnabled(RagLook::backAllowed(busy_));
    picker_->setText(qtext(RagLook::pickerLabel(hasDocuments)));
    // The same rule as in dropEvent(), so the button and a drop are open or closed together.
    picker_->setEnabled(RagLook::sourceTakesDrops(indexing_, busy_));
    picker_->updateGeometry();
    // The label depends on indexing_, docs_ and problem_, which may just have changed, so it is
    // worked out again with the hover state left as it is. This has to follow the assignments
    // above.
    showTargeted(targeted_);
}

void SourceCard::showRows() {
    auto* layout = rows_->layout();
    // takeAt() hands over the layout item, and deleting the item does not delete its widget, so
    // both are deleted here. Taking index 0 each time empties the layout whatever its size.
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (docs_.empty()) {
        layout->addWidget(new SourceRow("doc.on.doc.fill", qtext(sample_),
                                        qtext(RagLook::sampleSubtitle(sampleCount_)), tint_, rows_));
    } else {
        // At most sourceGridLimit documents get a row; the line below the grid is worked out from
        // the full count and hidden when its text is empty.
        for (size_t index = 0; index < std::min(docs_.size(), RagLook::sourceGridLimit); ++index) {
            const auto& doc = docs_[index];
            layout->addWidget(new SourceRow("doc.text.fill", qtext(doc.title),
                                            qtext(RagLook::documentSubtitle(doc)), tint_, rows_));
        }
    }
    // New rows need not change the grid's width, so no resize event can be relied on to correct
    // the height.
    static_cast<SourceGrid*>(rows_)->fitHeight();
    const std::string more = RagLook::moreDocuments(docs_.size());
    more_->setText(qtext(more));
    more_->setVisible(!more.empty());
}

// The one place that sets the zone's look. It reads indexing_, docs_ and problem_ as well as the
// flag, so those must be up to date before the call.
void SourceCard::showTargeted(bool targeted) {
    targeted_ = targeted;
    static_cast<SourceDropZone*>(dropZone_)->setTargeted(targeted_);
    const std::string label = RagLook::dropLabel(indexing_, targeted_, !docs_.empty(), problem_);
    // Red is used only when dropLabel() really chose the problem's text; any other label keeps the
    // normal or the tinted colour, even with a problem pending.
    const bool problemShown = !problem_.empty() && label == problem_;
    const QColor color = targeted_ ? tint_ : Theme::secondaryLabel();
    hint_->setText(qtext(label));
    setTextColor(hint_, problemShown ? Theme::textColor(Theme::color(SystemColor::red)) : color);
    spinner_->setVisible(indexing_);
    tray_->setVisible(!indexing_);
    // The symbol is a pixmap with its colour drawn in, so it is made again whenever the colour may
    // have changed.
    tray_->setPixmap(SymbolIcon::pixmap("tray.and.arrow.down", 16, color, devicePixelRatioF()));
}

QString SourceCard::dropLabel() const {
    return hint_->text();
}

std::vector<QString> SourceCard::leftOutLines() const {
    std::vector<QString> lines;
    // isHidden() tells whether the area itself was hidden, so the lines are also reported while
    // the card is not on screen.
    if (leftOutArea_->isHidden()) return lines;
    for (const auto& file : leftOut_)
        lines.push_back(qtext(RagLook::leftOutLine(file)));
    return lines;
}

// Read from the layout, so the titles come in the order shown and match the rowSubtitles() entries
// at the same index.
std::vector<QString> SourceCard::rowTitles() const {
    std::vector<QString> titles;
    for (int index = 0; index < rows_->layout()->count(); ++index) {
        if (auto* row = dynamic_cast<SourceRow*>(rows_->layout()->itemAt(index)->widget()))
            titles.push_back(row->title());
    }
    return titles;
}

std::vector<QString> SourceCard::rowSubtitles() const {
    std::vector<QString> subtitles;
    for (int index = 0; index < rows_->layout()->count(); ++index) {
        if (auto* row = dynamic_cast<SourceRow*>(rows_->layout()->itemAt(index)->widget()))
            subtitles.push_back(row->subtitle());
    }
    return subtitles;
}

void SourceCard::pickInFileManager() {
    FilePicker::Request request{.title = qtext(std::string(RagLook::pickerMessage)),
                                .files = true,
                                .folders = true,
                                .multiple = true,
                                .nameFilters = {qtext(std::string(RagLook::pickerFilter))}};
    // The answer comes through a callback, and the card may be deleted before it does; the
    // QPointer is null by then, and the choice is dropped.
    QPointer<SourceCard> card(this);
    filePicker_.pick(window(), request, [card](std::vector<std::filesystem::path> chosen) {
        // An empty choice is a cancelled dialog.
        if (!card || chosen.empty() || !card->onDocs) return;
        card->onDocs(std::move(chosen));
    });
}

void SourceCard::dragEnterEvent(QDragEnterEvent* event) {
    // The zone lights up even while drops wait, so the presenter sees where they would go.
    if (!sourceHasFiles(event->mimeData())) return;
    // Accepting the enter event is what makes Qt send the later move, leave and drop events here.
    event->acceptProposedAction();
    showTargeted(true);
}

void SourceCard::dragMoveEvent(QDragMoveEvent* event) {
    if (sourceHasFiles(event->mimeData())) event->acceptProposedAction();
}

void SourceCard::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    showTargeted(false);
}

void SourceCard::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the highlight has to be taken back here, also
    // when the drop is then refused.
    showTargeted(false);
    // Asked at the drop and not at the enter, since indexing may have begun while the drag
    // hovered.
    if (!RagLook::sourceTakesDrops(indexing_, busy_)) {
        event->ignore();
        return;
    }
    auto paths = sourceLocalPaths(event->mimeData());
    event->acceptProposedAction();
    if (onDocs) onDocs(std::move(paths));
}

} // namespace dravik
