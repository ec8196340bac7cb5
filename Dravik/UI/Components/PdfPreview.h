#pragma once

#include <QPdfView>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "Dravik/Model/Components/PdfZoom.h"

class QPdfDocument;
class QPdfPageRenderer;
class QWheelEvent;

namespace dravik {

// A zoomable view of one PDF file, its pages in one scrolling column. The pages fit the view's width until
// the presenter first zooms; from then on the scale stays where it was put. Ctrl with the wheel over the
// view zooms around the pointer (PdfZoom): such an event is taken even at a bound; any other event goes on
// as usual. While the preview is shown it watches the application's wheel events through one event filter,
// so it sees them before the pages scroll; hidden, it has none. A file that is missing, unreadable or not a
// PDF shows an empty view, without a message. Main thread.
//
//   auto* preview = new PdfPreview;
//   ... in refresh(): preview->setPath(run->savedPdf());
class PdfPreview : public QPdfView {
  public:
    explicit PdfPreview(QWidget* parent = nullptr);
    ~PdfPreview() override;

    // Shows the file at `path`. The same path is opened again when the file's modification time or size
    // changed since it was read (a step wrote it anew); the zoom and scroll position stay.
    void setPath(const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }
    // Whether a PDF with at least one page is shown.
    bool hasDocument() const;
    // Whether a page of the document shown has been drawn since it was opened (true without a document).
    bool hasDrawnPages() const;
    int pageCount() const;

    // True until the first zoom step: the pages follow the view's width.
    bool autoScales() const { return autoScales_; }
    double scale() const { return zoomFactor(); }
    // The scale at which the widest page fits the view's width; 0 without pages or room.
    double fitScale() const;
    // The page layout as drawn now, in content pixels.
    std::vector<PdfZoom::PageRect> pageRects() const;
    // Where the document point under `viewportPoint` lies, as (page, x, y) in points on that page.
    struct PagePoint {
        int page = -1;
        double x = 0;
        double y = 0;
    };
    PagePoint pagePointAt(QPointF viewportPoint) const;
    // The viewport position of a point on a page (the inverse of pagePointAt).
    QPointF viewportPointOf(const PagePoint& point) const;

    // One zoom step for a wheel event that reached `receiver`; returns whether the event is taken.
    bool handleWheel(const QWheelEvent& event, QObject* receiver);
    // Application event filters the previews have installed now (at most one per shown preview).
    static int installedFilters();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    class WheelMonitor;
    struct Stamp {
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };

    static std::optional<Stamp> stampOf(const std::filesystem::path& path);
    void load();

    QPdfPageRenderer* renderer_ = nullptr;
    bool drawnPages_ = false;
    void refit();
    std::vector<PdfZoom::Layout::PointSize> pointSizes() const;
    PdfZoom::Layout layout() const;
    void installMonitor();
    void removeMonitor();

    QPdfDocument* document_;
    std::filesystem::path path_;
    std::optional<Stamp> stamp_;
    bool loaded_ = false;
    bool autoScales_ = true;
    WheelMonitor* monitor_ = nullptr;
};

} // namespace dravik
