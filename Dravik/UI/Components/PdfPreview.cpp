/*
 * Shows one PDF as a scrolling column that follows the viewport's width until the first zoom. A
 * new path or file stamp leads to a reload, which refits and then restores the scroll position.
 * While the widget is shown, a filter on the application passes wheel events to the zoom step,
 * which sets the view's zoom factor and scrolls so the pointer keeps its place. Page positions are
 * computed through PdfZoom from the view's margins, spacing and zoom, so they hold only while that
 * layout matches the view's own.
 */
#include "Dravik/UI/Components/PdfPreview.h"

#include <QApplication>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <system_error>

namespace dravik {

namespace {

// Shared by all previews; it moves only together with a filter being installed or removed.
int liveFilters = 0;

} // namespace

// Sees every event of the application while installed and hands wheel events to its preview.
class PdfPreview::WheelMonitor : public QObject {
  public:
    explicit WheelMonitor(PdfPreview* preview) : QObject(preview), preview_(preview) {}

    // Returning true ends the event's delivery, so the pages do not scroll as well.
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        return preview_->handleWheel(*static_cast<QWheelEvent*>(event), receiver);
    }

  private:
    PdfPreview* preview_;
};

PdfPreview::PdfPreview(QWidget* parent) : QPdfView(parent), document_(new QPdfDocument(this)) {
    setObjectName("pdfPreview");
    setPageMode(PageMode::MultiPage);
    // Custom mode makes the view use the zoom factor set here; a fitting mode would choose its own
    // scale.
    setZoomMode(ZoomMode::Custom);
    setDocument(document_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The view draws its pages on other threads: a page shows once its picture has come back.
    renderer_ = findChild<QPdfPageRenderer*>();
    if (renderer_) connect(renderer_, &QPdfPageRenderer::pageRendered, this, [this] { drawnPages_ = true; });
}

// The monitor goes through removeMonitor rather than as a child object, so that the filter count
// drops too.
PdfPreview::~PdfPreview() {
    removeMonitor();
    // The view listens to its document: let go of it while the view is whole, not when QWidget deletes
    // children after the view's own parts are gone.
    setDocument(nullptr);
    delete document_;
}

void PdfPreview::setPath(const std::filesystem::path& path) {
    std::optional<Stamp> stamp = stampOf(path);
    // On the first call an empty path and an absent stamp equal the initial members, so `loaded_`
    // is what lets that call through. A file still missing compares equal and is not tried again;
    // once it appears, its stamp differs and it loads.
    if (loaded_ && path == path_ && stamp == stamp_) return;
    path_ = path;
    stamp_ = stamp;
    load();
}

// Gives no stamp for an empty path, a non-regular file or a failed query. The error_code overloads
// keep a file that vanishes between the queries from throwing.
std::optional<PdfPreview::Stamp> PdfPreview::stampOf(const std::filesystem::path& path) {
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
    Stamp stamp;
    stamp.modified = std::filesystem::last_write_time(path, error);
    if (error) return std::nullopt;
    stamp.size = std::filesystem::file_size(path, error);
    if (error) return std::nullopt;
    return stamp;
}

void PdfPreview::load() {
    loaded_ = true;
    drawnPages_ = false;
    // The reload keeps where the presenter was.
    const int x = horizontalScrollBar()->value();
    // Both positions are read before the document changes, because the scroll range changes with
    // it.
    const int y = verticalScrollBar()->value();
    // Only regular files: a folder or a device at the path shows nothing.
    if (stamp_) {
        document_->load(QString::fromStdString(path_.string()));
    } else {
        document_->close();
    }
    // A failed load or a PDF without pages ends as a closed document.
    if (!hasDocument()) document_->close();
    // The zoom decides the scroll range, so it is set before the old position. The bars clamp that
    // position: a shorter document ends up at its end.
    if (autoScales_) refit();
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
    viewport()->update();
}

bool PdfPreview::hasDocument() const {
    return document_->status() == QPdfDocument::Status::Ready && document_->pageCount() > 0;
}

// load() clears the flag and the renderer's signal sets it. Without a renderer to listen to, the
// answer is true, so a caller waiting for a page is not held up.
bool PdfPreview::hasDrawnPages() const {
    return !hasDocument() || !renderer_ || drawnPages_;
}

int PdfPreview::pageCount() const {
    return hasDocument() ? document_->pageCount() : 0;
}

std::vector<PdfZoom::Layout::PointSize> PdfPreview::pointSizes() const {
    std::vector<PdfZoom::Layout::PointSize> sizes;
    const int pages = pageCount();
    sizes.reserve(static_cast<size_t>(pages));
    for (int page = 0; page < pages; ++page) {
        const QSizeF size = document_->pagePointSize(page);
        sizes.push_back({size.width(), size.height()});
    }
    return sizes;
}

PdfZoom::Layout PdfPreview::layout() const {
    // The view's own rule: pixels per point from the primary screen's logical resolution.
    PdfZoom::Layout layout;
    // At 96 dots per inch this gives 96 / 72 = 1.33 pixels per point.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        layout.resolution = screen->logicalDotsPerInch() / 72.0;
    const QMargins margins = documentMargins();
    layout.marginLeft = margins.left();
    layout.marginTop = margins.top();
    layout.marginRight = margins.right();
    layout.marginBottom = margins.bottom();
    layout.spacing = pageSpacing();
    return layout;
}

double PdfPreview::fitScale() const {
    return layout().fitScale(pointSizes(), viewport()->width());
}

std::vector<PdfZoom::PageRect> PdfPreview::pageRects() const {
    return layout().pages(pointSizes(), zoomFactor(), viewport()->width());
}

// Takes the last page whose top is at or above the point, so the gap below a page counts as that
// page, with y beyond its height. Above the first page, y is negative. A 500-point page drawn 1000
// pixels high from y = 10 has 2 pixels per point, so content y 210 is point 100.
PdfPreview::PagePoint PdfPreview::pagePointAt(QPointF viewportPoint) const {
    const auto rects = pageRects();
    if (rects.empty()) return {};
    const double x = viewportPoint.x() + horizontalScrollBar()->value();
    const double y = viewportPoint.y() + verticalScrollBar()->value();
    size_t page = 0;
    for (size_t index = 0; index < rects.size(); ++index) {
        if (rects[index].y <= y) page = index;
    }
    const auto sizes = pointSizes();
    const auto& rect = rects[page];
    const double perPointX = rect.width > 0 ? rect.width / sizes[page].width : 1;
    const double perPointY = rect.height > 0 ? rect.height / sizes[page].height : 1;
    return {static_cast<int>(page), (x - rect.x) / perPointX, (y - rect.y) / perPointY};
}

// A page out of range, such as the default -1, gives (0, 0), which can also be a real position:
// check the page first.
QPointF PdfPreview::viewportPointOf(const PagePoint& point) const {
    const auto rects = pageRects();
    if (point.page < 0 || static_cast<size_t>(point.page) >= rects.size()) return {};
    const auto sizes = pointSizes();
    const auto& rect = rects[static_cast<size_t>(point.page)];
    const auto& size = sizes[static_cast<size_t>(point.page)];
    return {rect.x + point.x * rect.width / size.width - horizontalScrollBar()->value(),
            rect.y + point.y * rect.height / size.height - verticalScrollBar()->value()};
}

void PdfPreview::refit() {
    const double fit = fitScale();
    // Without pages or room the fit is 0 and the zoom stays as it was.
    if (fit > 0) setZoomFactor(fit);
}

bool PdfPreview::viewportEvent(QEvent* event) {
    const bool handled = QPdfView::viewportEvent(event);
    if (event->type() == QEvent::Resize && autoScales_) refit();
    return handled;
}

bool PdfPreview::handleWheel(const QWheelEvent& event, QObject* receiver) {
    // The checks in order; the first that fails passes the event on untouched.
    if (!(event.modifiers() & Qt::ControlModifier)) return false;
    // Devices that report pixels are measured by them, others by the wheel's angle; PdfZoom is
    // told which unit it gets.
    const bool precise = !event.pixelDelta().isNull();
    const double deltaY = precise ? event.pixelDelta().y() : event.angleDelta().y();
    if (deltaY == 0) return false;
    // Events reach the window first and then its widget: handled once, at the widget.
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget || widget->window() != window()) return false;
    const QPointF global = event.globalPosition();
    // The receiver may be any widget of the window, so the pointer is tested against this view
    // through global coordinates.
    if (!rect().contains(mapFromGlobal(global).toPoint())) return false;
    const double fit = fitScale();
    if (!hasDocument() || viewport()->width() <= 0 || viewport()->height() <= 0 || !(fit > 0)) return false;

    const double old = zoomFactor();
    const double wanted = PdfZoom::zoomed(old, PdfZoom::factor(deltaY, precise), fit);
    // At a bound the zoom and automatic fitting stay untouched, yet the event is still taken.
    if (std::abs(wanted - old) > PdfZoom::minimumChange) {
        const QPointF pointer = viewport()->mapFromGlobal(global);
        const int widthBefore = viewport()->width();
        const double scrollX = horizontalScrollBar()->value();
        const double scrollY = verticalScrollBar()->value();
        // Cleared before zooming: a scroll bar that appears or goes resizes the viewport, and the
        // resize would refit and undo the zoom. The pointer, width and scroll values above are
        // read earlier for the same reason.
        autoScales_ = false;
        setZoomFactor(wanted);
        const auto scroll =
            PdfZoom::anchoredScroll(layout(), pointSizes(), old, wanted, widthBefore, viewport()->width(),
                                    pointer.x(), pointer.y(), scrollX, scrollY);
        horizontalScrollBar()->setValue(static_cast<int>(std::lround(scroll.x)));
        verticalScrollBar()->setValue(static_cast<int>(std::lround(scroll.y)));
    }
    return true;
}

int PdfPreview::installedFilters() {
    return liveFilters;
}

void PdfPreview::installMonitor() {
    // Repeated show events add no second filter, and removeMonitor likewise tolerates a second
    // hide.
    if (monitor_) return;
    monitor_ = new WheelMonitor(this);
    qApp->installEventFilter(monitor_);
    ++liveFilters;
}

void PdfPreview::removeMonitor() {
    if (!monitor_) return;
    qApp->removeEventFilter(monitor_);
    delete monitor_;
    monitor_ = nullptr;
    --liveFilters;
}

void PdfPreview::showEvent(QShowEvent* event) {
    QPdfView::showEvent(event);
    installMonitor();
}

void PdfPreview::hideEvent(QHideEvent* event) {
    QPdfView::hideEvent(event);
    removeMonitor();
}

} // namespace dravik
