/*
 * Shows a reconciliation run as a row of figures above three columns: page thumbnails, the picked
 * page with its rows, and a review list. refresh() reads the run's values and fills figures,
 * strip, page and review in that order, then shares out the width, which depends on what was just
 * filled in. The page on show is the view's own state, picked_, kept apart from the page the run
 * is reading. Pictures arrive later through callbacks that first check that their widget still
 * exists and still wants that URL. The table reports a changed narrowest width back to the view,
 * which then shares the width again.
 */
#include "Dravik/UI/Screens/ReconcileView.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Dravik/Model/Screens/ReconcileLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Components/BoxedImage.h"
#include "Dravik/UI/Components/Divider.h"
#include "Dravik/UI/Components/ImageBox.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Visual/AdaptiveGrid.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// The scroll area takes ownership of the body, so callers create it without a parent. Being
// resizable, the body follows the viewport's width, and its text has to wrap there because the
// sideways bar is off.
QScrollArea* verticalScroller(QWidget* body, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setWidget(body);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return area;
}

// A label that wraps only at its spaces is never narrower than its longest word: the grid's narrowest
// width is then one its cells can be drawn in, and no word is cut at the pane's edge.
void keepWordsWhole(QLabel* label) {
    // Measured with the font the label has now, so the font and the text must be set before the
    // call.
    const QFontMetrics metrics(label->font());
    int widest = 0;
    // A bold last letter may draw past its advance.
    for (const auto& word : label->text().split(u' ', Qt::SkipEmptyParts))
        widest = std::max({widest, metrics.horizontalAdvance(word), metrics.boundingRect(word).right() + 1});
    // The minimum width covers the whole widget, so the label's own margins come on top of the
    // word.
    label->setMinimumWidth(widest + label->contentsMargins().left() + label->contentsMargins().right());
}

// Widgets are deleted at once: taken out of the layout alone, they would stay children of the body
// and go on showing at their old place. Spacers go too, so repeated fills do not pile up
// stretches. No pointer to a widget in the layout may be used after this.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        if (QLayout* inner = item->layout()) {
            clearLayout(inner);
            delete inner;
        }
        delete item;
    }
}

QColor figureColor(ReconcileLook::FigureColor color, const QColor& tint) {
    switch (color) {
    case ReconcileLook::FigureColor::green:
        return Theme::color(SystemColor::green);
    case ReconcileLook::FigureColor::orange:
        return Theme::color(SystemColor::orange);
    case ReconcileLook::FigureColor::tint:
        return tint;
    }
    // Reached only by a value outside the cases above; the tint stands in for it.
    return tint;
}

// The figures a run shows before it has produced anything, for the first layout.
std::vector<ReconcileLook::Figure> emptyFigures() {
    return ReconcileLook::figures({});
}

} // namespace

// The value label may shrink to one pixel, so that its text does not hold the tile wide;
// fitValue() then picks a font for the width the tile really gets. Tiles stretch sideways to share
// their row and keep a fixed height.
Metric::Metric(QString title, QString value, QColor tint, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    title_ = textLabel(title, TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, this);
    value_ = textLabel({}, TextStyle::title3, tint, QFont::Bold, this);
    value_->setMinimumWidth(1);
    column->addWidget(title_);
    column->addWidget(value_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setValue(value, tint);
}

// The text goes in before fitValue(), which measures what the label holds.
void Metric::setValue(const QString& value, const QColor& tint) {
    value_->setText(value);
    setTextColor(value_, tint);
    fitValue();
}

QString Metric::title() const {
    return title_->text();
}

QString Metric::value() const {
    return value_->text();
}

void Metric::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, Theme::secondaryBackground());
}

void Metric::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitValue();
}

// Down to 60% of the title-3 size, so that the whole value stays on its one line.
void Metric::fitValue() {
    // Starts from the theme's full size on each call, not from the label's current font, so a
    // value that was shrunk grows back when the tile widens. This relies on a font sized in
    // pixels: pixelSize() is -1 for one sized in points.
    QFont font = Theme::font(TextStyle::title3, QFont::Bold);
    const int full = font.pixelSize();
    // The 24 is the column's left and right margins, 12 each.
    const int room = std::max(1, width() - 24);
    // Steps down a pixel at a time to the first size that fits. The limit is in whole pixels: a
    // full size of 20 stops at 12, one of 17 at 10. If even that is too wide, the loop ends with
    // the smallest size set.
    for (int size = full; size >= full * 6 / 10; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(value_->text()) <= room) break;
    }
    value_->setFont(font);
}

MethodBadge::MethodBadge(vel::PageRead::Method method, QColor tint, QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Uses the member, since the parameter was moved from in the initialiser list. The pill starts
    // empty and gets its look from setMethod() below.
    pill_ = new Pill({}, std::nullopt, tint_, false, this);
    row->addWidget(pill_);
    setMethod(method);
}

// Turns the look chosen by methodBadgeLook() into the pill's text, symbol and colour. The screen's
// tint comes first, whatever colour the look names; the secondary label colour has its own Theme
// function, and the others go through Theme::color().
void MethodBadge::setMethod(vel::PageRead::Method method, bool readingFailed) {
    const MethodBadgeLook look = methodBadgeLook(method, readingFailed);
    const QColor color = look.usesTint                               ? tint_
                         : look.color == SystemColor::secondaryLabel ? Theme::secondaryLabel()
                                                                     : Theme::color(look.color);
    std::optional<std::string> symbol;
    if (look.symbol) symbol = std::string(*look.symbol);
    pill_->setLook(qtext(look.text), symbol, color, look.filled);
}

// The picture is painted, not laid out: the column only keeps pictureHeight free above the
// caption. The spinner is outside the layout as well and is placed by resizeEvent(). The index
// counts from 0, the caption from 1. The thumbnail takes clicks but no keyboard focus.
PageThumb::PageThumb(int index, QColor tint, QWidget* parent)
    : QAbstractButton(parent), index_(index), tint_(std::move(tint)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addSpacing(pictureHeight);
    auto* caption = new QHBoxLayout;
    caption->setSpacing(3);
    caption->addStretch(1);
    caption->addWidget(
        textLabel(QString::number(index + 1), TextStyle::caption2, Theme::label(), QFont::Bold, this));
    badge_ = new MethodBadge(vel::PageRead::Method::waiting, tint_, this);
    caption->addWidget(badge_);
    caption->addStretch(1);
    column->addLayout(caption);
    spinner_ = new Spinner(16, this);
    spinner_->hide();
}

void PageThumb::setPage(const vel::PageRead& page, bool active, bool selected, bool readingFailed) {
    // Compared before the members are overwritten. Only these three values affect what
    // paintEvent() draws; the badge and the spinner are widgets of their own and are updated on
    // each call, as the method can change while the URL stays the same.
    const bool changed = url_ != page.url || active_ != active || selected_ != selected;
    url_ = page.url;
    active_ = active;
    selected_ = selected;
    badge_->setMethod(page.method, readingFailed);
    spinner_->setVisible(active);
    if (changed) update();
}

void PageThumb::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // QRect::center() rounds down, so 7 rather than 8 centres a spinner 16 wide on an even width:
    // at width 120 the centre is 59, and the spinner covers 52 to 67.
    spinner_->move(pictureRect().center() - QPoint(7, 7));
}

QRect PageThumb::pictureRect() const {
    return QRect(0, 0, width(), pictureHeight);
}

void PageThumb::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF area = pictureRect();
    // Loaded only when drawn: thumbnails out of view cost nothing.
    if (!url_.empty()) {
        // Pictures are kept in device pixels, to stay sharp on dense screens, and drawn in logical
        // ones: at a ratio of 2 an area 120 wide asks for 240 pixels, and the division below
        // brings them back to 120.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (area.size() * ratio).toSize();
        // Asks again when the URL or the size differs from the picture held. After a resize the
        // old picture of the same page is still drawn, fitted to the new area, until the new one
        // arrives.
        if (pictureURL_ != url_ || pictureSize_ != pixels) requestPicture(pixels);
        if (pictureURL_ == url_ && !picture_.isNull())
            painter.drawImage(BoxedImage::fitted(QSizeF(picture_.size()) / ratio, area), picture_);
    }
    // A nearly opaque white square, 32 on a side around the centre, lifts the spinner off the
    // scan.
    if (active_) {
        QPainterPath ground;
        const QRectF behind(area.center() - QPointF(16, 16), QSizeF(32, 32));
        ground.addRoundedRect(behind, 8, 8);
        painter.fillPath(ground, QColor(255, 255, 255, 200));
    }
    if (selected_) {
        // A pen of 3 draws 1.5 to each side of its path, so the inset of 1.5 keeps the whole frame
        // inside the picture area.
        QPen pen(tint_, 3);
        painter.setPen(pen);
        painter.drawRoundedRect(area.adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
    }
}

void PageThumb::requestPicture(QSize pixels) {
    // paintEvent() can run many times while a picture loads; the same URL and size are requested
    // once only.
    if (requestedURL_ == url_ && requestedSize_ == pixels) return;
    requestedURL_ = url_;
    requestedSize_ = pixels;
    // A picture of the screen waits for the scans drawn on it.
    setProperty("pictureLoading", true);
    // The callback holds a QPointer because showStrip() may delete the thumbnail before the
    // picture arrives, and copies of the URL and size because the members may have moved on by
    // then.
    ImageBox::loadLater(
        url_, [thumb = QPointer<PageThumb>(this), url = url_, pixels](std::optional<QImage> image) {
            if (!thumb) return;
            // Only the answer to the latest request ends the waiting; an earlier one leaves the
            // property set.
            if (thumb->requestedURL_ == url && thumb->requestedSize_ == pixels)
                thumb->setProperty("pictureLoading", false);
            // The thumbnail may show another page's scan by now, so a picture for the old URL is
            // dropped.
            if (thumb->url_ != url) return;
            // A failed load is stored as a null image under its URL and size. paintEvent() then
            // finds them matching, draws nothing and does not ask again.
            thumb->picture_ =
                image ? image->scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation) : QImage();
            thumb->pictureURL_ = url;
            thumb->pictureSize_ = pixels;
            thumb->update();
        });
}

// The body has no parent until the scroller takes it over. The filter on it tells the table when
// the cells' layout has changed, which is how a new narrowest width reaches the view.
RowsTable::RowsTable(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    body_ = new QWidget;
    grid_ = new QGridLayout(body_);
    // The last column keeps a gap to the scroll bar beside it.
    grid_->setContentsMargins(0, 0, 8, 0);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(6);
    column->addWidget(verticalScroller(body_, this));
    body_->installEventFilter(this);
}

// The cells show after the table is filled and the scroller keeps their layout's changes to itself: the
// table passes a new narrowest width on to the pane around it.
bool RowsTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == body_ && event->type() == QEvent::LayoutRequest) {
        const int needs = minimumSizeHint().width();
        // Reports real changes only: the callback makes the view set widths, which can cause
        // further layout requests, and an unchanged width ends that round.
        if (needs != needs_) {
            needs_ = needs;
            updateGeometry();
            if (onNeedsChange) onNeedsChange();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Rebuilds the whole grid: row 0 holds the titles, row 1 the divider, and the data starts at row
// 2. Without columns only the divider remains.
void RowsTable::setRows(const std::vector<vel::DocRow>& rows, const std::vector<quarn::FieldSpec>& columns) {
    clearLayout(grid_);
    // Every column fits the pane's width, which does not scroll sideways: names and titles wrap at their
    // spaces when the columns are tight.
    for (size_t c = 0; c < columns.size(); ++c) {
        auto* title = textLabel(qtext(columns[c].title), TextStyle::caption, Theme::secondaryLabel(),
                                QFont::DemiBold, body_);
        title->setWordWrap(true);
        keepWordsWhole(title);
        grid_->addWidget(title, 0, static_cast<int>(c));
    }
    // A span must be at least one column, so an empty column list still gives a valid divider.
    grid_->addWidget(divider(Qt::Horizontal, body_), 1, 0, 1,
                     std::max<int>(1, static_cast<int>(columns.size())));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            auto* cell = textLabel(qtext(ReconcileLook::cellText(rows[r], columns[c])), TextStyle::callout,
                                   Theme::label(), QFont::Normal, body_);
            cell->setObjectName("cell");
            // Amounts stay on one line; names and items wrap at their spaces.
            cell->setWordWrap(columns[c].type != quarn::FieldSpec::FieldType::integer);
            // An unwrapped amount already needs its full text width; only wrapped cells need a
            // floor at their longest word.
            if (cell->wordWrap()) keepWordsWhole(cell);
            grid_->addWidget(cell, static_cast<int>(r) + 2, static_cast<int>(c));
        }
    }
    // The rows keep to the top, each as tall as its wrapped cells.
    grid_->setColumnStretch(static_cast<int>(columns.size()), 1);
    // QGridLayout never drops rows and keeps their stretch after their items are gone. Five rows
    // put the stretch on grid row 7; if eight rows follow, row 7 holds data and would take the
    // spare height unless reset here.
    for (int row = 0; row < grid_->rowCount(); ++row)
        grid_->setRowStretch(row, 0);
    grid_->setRowStretch(static_cast<int>(rows.size()) + 2, 1);
    // Counts the title row but not the divider, the same numbering that cellText() takes.
    rowCount_ = static_cast<int>(rows.size()) + 1;
    updateGeometry();
}

// The width is the grid's narrowest, since the table does not scroll sideways, plus the vertical
// bar, counted even while hidden so that its appearing cuts into no column. The height is small
// because rows do scroll: with a line of 18 and a spacing of 6 it is 54 + 12 + 1 = 67.
QSize RowsTable::minimumSizeHint() const {
    const auto* area = findChild<QScrollArea*>();
    const int bar = area ? area->verticalScrollBar()->sizeHint().width() : 0;
    const int line = QFontMetrics(Theme::font(TextStyle::callout)).lineSpacing();
    return {grid_->minimumSize().width() + bar, 3 * line + 2 * grid_->verticalSpacing() + 1};
}

// The natural width, which shareWidth() grants the page before the review pane gets more than its
// narrowest.
QSize RowsTable::sizeHint() const {
    const auto* area = findChild<QScrollArea*>();
    const int bar = area ? area->verticalScrollBar()->sizeHint().width() : 0;
    return {grid_->sizeHint().width() + bar,
            std::max(minimumSizeHint().height(), grid_->sizeHint().height())};
}

// Row 0 is the titles and row 1 the first data row, which sits at grid row 2 because the divider
// is skipped. A position without a label gives an empty string.
QString RowsTable::cellText(int row, int column) const {
    QLayoutItem* item = grid_->itemAtPosition(row == 0 ? 0 : row + 1, column);
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label ? label->text() : QString();
}

ReconcileView::ReconcileView(std::shared_ptr<vel::ReconcileRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent),
      current_([this](const std::optional<int>& current) { follow(current); }) {
    setObjectName("reconcileView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* figures = new QHBoxLayout;
    figures->setContentsMargins(16, 16, 16, 16);
    figures->setSpacing(10);
    // The tiles are made once, with their titles; refresh() later sets only values and colours,
    // matched by index. ReconcileLook::figures() therefore has to give the figures in the same
    // order for each state of the run.
    for (const auto& figure : emptyFigures()) {
        // The constructor's parameters were moved into the base class, so the tint, and the run
        // further down, are read back through this.
        auto* metric = new Metric(qtext(figure.title), qtext(figure.value),
                                  figureColor(figure.color, this->tint()), this);
        metrics_.push_back(metric);
        figures->addWidget(metric);
    }
    column->addLayout(figures);
    column->addWidget(divider(Qt::Horizontal, this));

    auto* work = new QHBoxLayout;
    work->setSpacing(0);
    stripBody_ = new QWidget;
    stripGrid_ = new AdaptiveGrid(120, 10, stripBody_);
    stripGrid_->setContentsMargins(14, 14, 14, 14);
    strip_ = verticalScroller(stripBody_, this);
    strip_->setObjectName("pageStrip");
    strip_->setFixedWidth(wideStrip);
    work->addWidget(strip_);
    work->addWidget(divider(Qt::Vertical, this));

    pagePane_ = new QWidget(this);
    auto* page = new QVBoxLayout(pagePane_);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(10);
    pageImage_ = new BoxedImage(QImage(), {}, pagePane_);
    pageImage_->setMaximumHeight(360);
    page->addWidget(pageImage_);
    auto* header = new QHBoxLayout;
    pageTitle_ = textLabel({}, TextStyle::headline, Theme::label(), QFont::DemiBold, pagePane_);
    header->addWidget(pageTitle_);
    pageBadge_ = new MethodBadge(vel::PageRead::Method::waiting, this->tint(), pagePane_);
    header->addWidget(pageBadge_);
    header->addStretch(1);
    page->addLayout(header);
    // Under the title, where a long finding wraps instead of pushing the title row wider.
    problem_ = textLabel({}, TextStyle::caption, Theme::color(SystemColor::orange), QFont::Normal, pagePane_);
    problem_->setWordWrap(true);
    page->addWidget(problem_);
    table_ = new RowsTable(pagePane_);
    table_->onNeedsChange = [this] { shareWidth(); };
    page->addWidget(table_, 1);
    work->addWidget(pagePane_, 1);

    reviewDivider_ = divider(Qt::Vertical, this);
    work->addWidget(reviewDivider_);
    auto* reviewBody = new QWidget;
    reviewList_ = new QVBoxLayout(reviewBody);
    reviewList_->setContentsMargins(14, 14, 14, 14);
    reviewList_->setSpacing(8);
    reviewPane_ = verticalScroller(reviewBody, this);
    reviewPane_->setObjectName("reviewPane");
    reviewPane_->setFixedWidth(reviewWidest);
    work->addWidget(reviewPane_);
    column->addLayout(work, 1);

    // Watched only after the widgets are built, because refresh() uses the tiles, strip, table and
    // review list without null checks.
    binding().watch(this->run()->pages());
    binding().watch(this->run()->current());
    binding().watch(this->run()->matches());
    binding().watch(this->run()->orphans());
    binding().watch(this->run()->readSeconds());
    binding().watch(this->run()->visionAccuracy());
    binding().watch(this->run()->finalAccuracy());
    binding().watch(this->run()->falseConfirmations());
    binding().flush();
}

// Changes only which page is shown here; the run's current page stays as it is. The full refresh
// moves the frame in the strip and fills the page pane.
void ReconcileView::pick(int index) {
    if (picked_ == index) return;
    picked_ = index;
    refresh();
}

// The order matters: showStrip() makes the thumbnails that follow() looks up, and showReview()
// decides whether the review pane is visible, which shareWidth() asks.
void ReconcileView::refresh() {
    const auto pages = run()->pages().get();
    const auto current = run()->current().get();
    const auto figures = ReconcileLook::figures(ReconcileLook::countsOf(*run()));
    for (size_t index = 0; index < figures.size() && index < metrics_.size(); ++index)
        metrics_[index]->setValue(qtext(figures[index].value), figureColor(figures[index].color, tint()));
    showStrip(pages, current);
    showPage(pages);
    showReview();
    shareWidth();
    // While the pages are read, and once the reading failed, the strip follows the page being read;
    // after it, the page shown beside it.
    const auto reading = run()->state().stepCount() > 1 ? run()->state().statusOf(1).kind
                                                         : vel::StepStatus::Kind::waiting;
    const bool followsReading =
        reading == vel::StepStatus::Kind::running || reading == vel::StepStatus::Kind::failed;
    // Comes last, when the strip has a thumbnail for each page and its final width. Without a page
    // being read, current is empty and follow() leaves the strip alone.
    current_.update(followsReading ? current : std::optional<int>(picked_));
}

void ReconcileView::resizeEvent(QResizeEvent* event) {
    FlowScreenBase::resizeEvent(event);
    // The picture takes at most half the work area's height, so the rows under it stay in sight.
    const int work = height() - metrics_.front()->sizeHint().height() - 32;
    // The 32 above is the figure row's top and bottom margins. A work height of 500 gives the
    // picture 250, one of 200 is raised from 100 to 120, and one of 900 is held at 360.
    pageImage_->setMaximumHeight(std::clamp(work / 2, 120, 360));
    shareWidth();
}

// The three columns share the screen's width. The strip keeps two columns of thumbnails while the page's
// rows at their narrowest and the review pane at its narrowest still fit beside it, else drops to one; the
// review pane takes what the rows leave at their natural width, within its narrowest and widest; the page
// takes the rest.
void ReconcileView::shareWidth() {
    // Asked relative to this view, as isVisible() would be false until the window itself is shown.
    const bool review = reviewPane_->isVisibleTo(this);
    const int line = reviewDivider_->sizeHint().width();
    // A hidden review pane takes its divider with it, leaving just the one beside the strip.
    const int room = width() - (review ? 2 * line : line);
    const QMargins margins = pagePane_->layout()->contentsMargins();
    const int sides = margins.left() + margins.right();
    // The table is also measured by itself, because a hidden table counts for nothing in its
    // pane's hint.
    const int narrowest =
        std::max(pagePane_->minimumSizeHint().width(), table_->minimumSizeHint().width() + sides);
    const int natural = std::max(narrowest, table_->sizeHint().width() + sides);
    const int reviewNeeds = review ? reviewNarrowest : 0;
    // Without a review pane the need is 0, so the strip stays wide as long as the page's narrowest
    // width fits beside it.
    const int strip = room - wideStrip - narrowest >= reviewNeeds ? wideStrip : narrowStrip;
    // Widths are set only when they differ, so that a call that changes nothing starts no new
    // layout.
    if (strip_->width() != strip || strip_->minimumWidth() != strip) strip_->setFixedWidth(strip);
    if (review) {
        // If the rows' natural width leaves too little, the pane stays at its narrowest and the
        // rows are squeezed instead; room beyond its widest goes to the page.
        const int left = std::clamp(room - strip - natural, reviewNarrowest, reviewWidest);
        if (reviewPane_->minimumWidth() != left) reviewPane_->setFixedWidth(left);
    }
}

void ReconcileView::showStrip(const std::vector<vel::PageRead>& pages, std::optional<int> current) {
    // Thumbnails are rebuilt only when the number of pages changes. Otherwise they are updated in
    // place and keep the pictures they have loaded.
    if (thumbs_.size() != pages.size()) {
        for (auto* thumb : thumbs_)
            delete thumb;
        thumbs_.clear();
        for (size_t index = 0; index < pages.size(); ++index) {
            auto* thumb = new PageThumb(static_cast<int>(index), tint(), stripBody_);
            connect(thumb, &QAbstractButton::clicked, this, [this, index] { pick(static_cast<int>(index)); });
            stripGrid_->addWidget(thumb);
            thumbs_.push_back(thumb);
        }
    }
    // A page spins only while the reading runs: after a failure the page that was being read keeps its
    // place as current but is no longer being read.
    const bool reading =
        run()->state().stepCount() > 1 && run()->state().statusOf(1).kind == vel::StepStatus::Kind::running;
    const bool failed = readingFailed();
    for (size_t index = 0; index < pages.size(); ++index) {
        const int i = static_cast<int>(index);
        // An empty current equals no index, so nothing spins then.
        thumbs_[index]->setPage(pages[index], reading && current == i, picked_ == i, failed);
    }
}

bool ReconcileView::readingFailed() const {
    return run()->state().stepCount() > 1 && run()->state().statusOf(1).kind == vel::StepStatus::Kind::failed;
}

void ReconcileView::showPage(const std::vector<vel::PageRead>& pages) {
    const bool valid = picked_ >= 0 && picked_ < static_cast<int>(pages.size());
    pagePane_->setVisible(true);
    // Hides the contents, not the pane, so the middle column keeps its place while no page can be
    // shown. The casts give the list one element type. The picture and the finding are shown here
    // with the rest and hidden again below when they have nothing to show.
    for (auto* child : {pageImage_, static_cast<QWidget*>(pageTitle_), static_cast<QWidget*>(pageBadge_),
                        static_cast<QWidget*>(problem_), static_cast<QWidget*>(table_)})
        child->setVisible(valid);
    if (!valid) return;
    const vel::PageRead& page = pages[static_cast<size_t>(picked_)];
    // The scan follows the page's text: it is decoded off the main thread (its frame shows meanwhile).
    if (shownPageURL_ != page.url || page.url.empty()) {
        // Recorded before loading starts, as the callback compares against it: if another page is
        // picked meanwhile, the late picture of the first one is ignored.
        shownPageURL_ = page.url;
        // Assumes the scan will load, so its frame holds the place; the callback turns this off if
        // no image comes.
        pageImageShown_ = !page.url.empty();
        std::optional<std::filesystem::path> url;
        if (!page.url.empty()) url = page.url;
        ImageBox::loadLater(url, [view = QPointer<ReconcileView>(this), url](std::optional<QImage> image) {
            if (!view || !url || view->shownPageURL_ != *url) return;
            view->pageImageShown_ = image.has_value();
            view->pageImage_->setVisible(image.has_value());
            if (image) static_cast<BoxedImage*>(view->pageImage_)->setImage(*image);
        });
    }
    // Undoes the loop above for a page without a scan or with one that failed to load, which a
    // later refresh would otherwise show again.
    pageImage_->setVisible(pageImageShown_);
    pageTitle_->setText(qtext(ReconcileLook::pageTitle(picked_, page.page.level)));
    pageBadge_->setMethod(page.method, readingFailed());
    problem_->setText(qtext(ReconcileLook::problemText(page.problems)));
    problem_->setVisible(!page.problems.empty());
    const auto& scans = run()->scans();
    // Until the scans are known there are no columns, and the table shows no cells.
    table_->setRows(page.rows, scans ? scans->columns : std::vector<quarn::FieldSpec>{});
}

void ReconcileView::showReview() {
    const auto matches = run()->matches().get();
    reviewDivider_->setVisible(!matches.empty());
    reviewPane_->setVisible(!matches.empty());
    // Cleared before the early return, so that reviewTexts() finds no old cards once the matches
    // are gone.
    clearLayout(reviewList_);
    if (matches.empty()) return;
    QWidget* body = static_cast<QScrollArea*>(reviewPane_)->widget();
    const int review = run()->reviewCount();
    reviewList_->addWidget(
        new SectionTitle(qtext(ReconcileLook::reviewTitle(review)), "exclamationmark.triangle", body));
    for (const auto& match : matches) {
        // Confirmed matches need no review. The others must have a reason set, since it is
        // dereferenced below.
        if (match.status.isConfirmed()) continue;
        auto* card = new QFrame(body);
        card->setObjectName("reviewCard");
        // The rule names the card's object name, so the labels inside do not inherit its
        // background. An alpha of 18 out of 255 is a faint orange of about 7%.
        card->setStyleSheet("#reviewCard { background: rgba(255, 149, 0, 18); border-radius: 8px; }");
        auto* lines = new QVBoxLayout(card);
        lines->setContentsMargins(8, 8, 8, 8);
        lines->setSpacing(2);
        auto* title = textLabel(qtext(ReconcileLook::reviewCardTitle(match, run()->scans())),
                                TextStyle::callout, Theme::label(), QFont::Medium, card);
        title->setWordWrap(true);
        auto* reason = textLabel(qtext(*match.status.reason), TextStyle::caption,
                                 Theme::color(SystemColor::orange), QFont::Normal, card);
        reason->setWordWrap(true);
        lines->addWidget(title);
        lines->addWidget(reason);
        reviewList_->addWidget(card);
    }
    const auto orphans = run()->orphans().get();
    // Orphans are listed only beside matches: without any match the method has already returned.
    if (!orphans.empty()) {
        reviewList_->addWidget(
            new SectionTitle(qtext(ReconcileLook::orphanTitle(run()->config().recordsTitle, orphans.size())),
                             "doc.badge.ellipsis", body));
        for (const auto& record : orphans) {
            const auto& scans = run()->scans();
            auto* line = textLabel(qtext(ReconcileLook::orphanLine(
                                       record, scans ? scans->keyFields : std::vector<std::string>{})),
                                   TextStyle::caption, Theme::label(), QFont::Normal, body);
            line->setContentsMargins(6, 6, 6, 6);
            line->setWordWrap(true);
            reviewList_->addWidget(line);
        }
    }
    auto* notice = new SymbolLabel(qtext(ReconcileLook::notice(run()->falseConfirmations().get())),
                                   "shield.lefthalf.filled", Theme::font(TextStyle::caption),
                                   Theme::color(SystemColor::green), Theme::color(SystemColor::green), body);
    notice->setWrapping();
    reviewList_->addWidget(notice);
    // Lines keep to the top, each as tall as its wrapped text: an aligned list would get single lines.
    reviewList_->addStretch(1);
}

// Collects the texts in list order. The symbol label is tried first for its own text(), then plain
// labels; any other widget, such as a card, gives the labels directly inside it. The closing
// stretch has no widget and is passed over.
std::vector<QString> ReconcileView::reviewTexts() const {
    std::vector<QString> texts;
    for (int index = 0; index < reviewList_->count(); ++index) {
        QWidget* widget = reviewList_->itemAt(index)->widget();
        if (auto* symbolLabel = dynamic_cast<SymbolLabel*>(widget)) {
            texts.push_back(symbolLabel->text());
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            texts.push_back(label->text());
        } else if (widget) {
            for (auto* label : widget->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
                texts.push_back(label->text());
        }
    }
    return texts;
}

// The strip keeps the page it follows in view: the top for the first page, else only as far as needed.
void ReconcileView::follow(std::optional<int> current) {
    if (!current || *current < 0 || *current >= static_cast<int>(thumbs_.size())) return;
    QWidget* target = thumbs_[static_cast<size_t>(*current)];
    if (*current == 0) {
        // The first row: the strip's top, margin included.
        scrollIntoView(strip_, stripBody_, Align::top, 300);
        return;
    }
    // Thumbnails just added have no position until the layout has run.
    stripBody_->layout()->activate();
    const int top = target->mapTo(stripBody_, QPoint(0, 0)).y();
    const int bottom = top + target->height();
    const int shownTop = strip_->verticalScrollBar()->value();
    const int shownBottom = shownTop + strip_->viewport()->height();
    if (top < shownTop) {
        scrollIntoView(strip_, target, Align::top, 300);
    } else if (bottom > shownBottom) {
        scrollIntoView(strip_, target, Align::bottom, 300);
    }
}

} // namespace dravik
