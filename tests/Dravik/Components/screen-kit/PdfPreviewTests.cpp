/*
 * Shows a PDF preview in a real window and checks its zoom, its scrolling and its reading of
 * files. Wheel events go in by two routes: sent to the viewport, where they pass through the
 * application's event filters, or handed straight to handleWheel, whose result tells whether the
 * event was taken. The scale starts at the fit and follows it until the first zoom, after which it
 * stays between the fit and a fixed maximum. Sample documents are written to a temporary folder
 * for each test, and the window must be shown and its events processed before positions and scales
 * mean anything.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <thread>

#include "Dravik/Gallery/PdfFixture.h"
#include "Dravik/Model/Components/PdfZoom.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "ScreenKitSupport.h"
#include "common/TempDir.h"

namespace {

using dravik::PdfPreview;

std::filesystem::path samplePdf(const quarntest::TempDir& folder, const std::string& name, int pages) {
    auto file = folder / name;
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed write is
    // recorded and the path is returned all the same.
    EXPECT_TRUE(dravik::fixtures::writeSamplePdf(QString::fromStdString(file.string()), pages, "시험"));
    return file;
}

// A shown preview in a window of its own.
struct Shown {
    QWidget window;
    // Adding it to the layout makes the window its parent, so the window deletes it and this
    // pointer must not be deleted here.
    PdfPreview* preview;
    explicit Shown(const std::filesystem::path& file) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        preview = new PdfPreview;
        layout->addWidget(preview);
        window.resize(500, 600);
        preview->setPath(file);
        window.show();
        // Lets the pending show and layout events run, so that the viewport has its real size
        // before a test reads the fit or maps a point.
        QCoreApplication::processEvents();
    }
};

// A wheel event over the viewport point `at`.
QWheelEvent wheelAt(PdfPreview* preview, QPointF at, int angleY, Qt::KeyboardModifiers modifiers,
                    QPoint pixel = {}) {
    // With the default empty pixel delta the event looks like a notched wheel; a non-empty one
    // marks it as a precise device.
    return QWheelEvent(at, preview->viewport()->mapToGlobal(at), pixel, QPoint(0, angleY), Qt::NoButton,
                       modifiers, Qt::NoScrollPhase, false);
}

// Delivers the event to the viewport as the toolkit does, through the application's filters.
void sendWheel(PdfPreview* preview, QPointF at, int angleY, Qt::KeyboardModifiers modifiers,
               QPoint pixel = {}) {
    QWheelEvent event = wheelAt(preview, at, angleY, modifiers, pixel);
    QCoreApplication::sendEvent(preview->viewport(), &event);
}

TEST(PdfZoomRuleTest, FactorAndClamp) {
    // 120 is one wheel notch. A notch down divides by the same 1.15, so one up and one down cancel
    // out.
    EXPECT_DOUBLE_EQ(dravik::PdfZoom::factor(120, false), 1.15);
    EXPECT_DOUBLE_EQ(dravik::PdfZoom::factor(-120, false), 1 / 1.15);
    // A precise delta is divided by 100 and used as an exponent, so 30 gives exp(0.3).
    EXPECT_DOUBLE_EQ(dravik::PdfZoom::factor(30, true), std::exp(0.3));
    // A delta that is not a number must leave the scale alone, which a factor of 1 does.
    EXPECT_DOUBLE_EQ(dravik::PdfZoom::factor(std::nan(""), true), 1);
    EXPECT_DOUBLE_EQ(dravik::PdfZoom::zoomed(1, 1.15, 0.5, 5), 1.15);
    EXPECT_DOUBLE_EQ(dravik::PdfZoom::zoomed(0.5, 1 / 1.15, 0.5, 5), 0.5);
    EXPECT_DOUBLE_EQ(dravik::PdfZoom::zoomed(4.9, 1.15, 0.5, 5), 5);
    EXPECT_DOUBLE_EQ(dravik::PdfZoom::zoomed(1, 1, 7, 5), 5) << "a fit above the maximum: the maximum wins";
}

TEST(PdfPreviewTest, FitsUntilTheFirstZoomThenNotchesZoomAroundThePointer) {
    kittest::application();
    quarntest::TempDir folder;
    Shown shown(samplePdf(folder, "two.pdf", 2));
    PdfPreview* preview = shown.preview;
    ASSERT_TRUE(preview->hasDocument());
    EXPECT_EQ(preview->pageCount(), 2);
    EXPECT_TRUE(preview->autoScales());
    const double fit = preview->fitScale();
    ASSERT_GT(fit, 0);
    EXPECT_NEAR(preview->scale(), fit, 1e-9);

    // Ctrl and a notch up over the marker dot of page 1.
    const PdfPreview::PagePoint marker{0, dravik::fixtures::pdfMarkerX, dravik::fixtures::pdfMarkerY};
    const QPointF pointer = preview->viewportPointOf(marker);
    ASSERT_TRUE(preview->viewport()->rect().contains(pointer.toPoint()));
    sendWheel(preview, pointer, 120, Qt::ControlModifier);
    EXPECT_NEAR(preview->scale(), fit * 1.15, 1e-9);
    EXPECT_FALSE(preview->autoScales());
    const QPointF moved = preview->viewportPointOf(marker);
    // Scroll bars hold whole numbers, so the spot may land a fraction of a pixel off.
    EXPECT_LE(std::hypot(moved.x() - pointer.x(), moved.y() - pointer.y()), 1.0);

    // Back down, then down again at the fit: nothing changes, yet the event is taken.
    sendWheel(preview, pointer, -120, Qt::ControlModifier);
    EXPECT_NEAR(preview->scale(), fit, 1e-9);
    // The result says that the event was taken, not that the scale changed. At the lower limit it
    // must still be true, or the wheel would go on to scroll the pages.
    EXPECT_TRUE(
        preview->handleWheel(wheelAt(preview, pointer, -120, Qt::ControlModifier), preview->viewport()));
    // Delivered, it reaches neither the scale nor the scroll bars (Ctrl would scroll a page otherwise).
    preview->verticalScrollBar()->setValue(40);
    sendWheel(preview, pointer, -120, Qt::ControlModifier);
    EXPECT_NEAR(preview->scale(), fit, 1e-9);
    EXPECT_EQ(preview->verticalScrollBar()->value(), 40);
}

TEST(PdfPreviewTest, ThePointerPointStaysOnTheRenderedPage) {
    kittest::application();
    quarntest::TempDir folder;
    Shown shown(samplePdf(folder, "marker.pdf", 2));
    PdfPreview* preview = shown.preview;
    const PdfPreview::PagePoint marker{0, dravik::fixtures::pdfMarkerX, dravik::fixtures::pdfMarkerY};
    // Zoom in three notches around a point off-centre, so that the view must scroll both ways.
    const QPointF pointer = preview->viewportPointOf(marker);
    for (int notch = 0; notch < 3; ++notch)
        sendWheel(preview, pointer, 120, Qt::ControlModifier);
    // The red dot's centre as drawn, once the pages are rendered at the new scale.
    QPointF centre;
    // Averages the positions of the red pixels in a picture of the viewport. It returns false
    // while fewer than 20 are found, which lets spinUntil keep trying until the page has been
    // drawn at the new scale.
    auto dotCentre = [&] {
        QImage image = preview->viewport()->grab().toImage();
        double sumX = 0, sumY = 0;
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                QColor pixel = image.pixelColor(x, y);
                if (pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80) {
                    // Half a pixel is added to use pixel centres: a dot over columns 10 to 13
                    // averages 12, its true middle, and not 11.5.
                    sumX += x + 0.5;
                    sumY += y + 0.5;
                    ++count;
                }
            }
        }
        if (count < 20) return false;
        centre = {sumX / count, sumY / count};
        return true;
    };
    ASSERT_TRUE(apptest::spinUntil(dotCentre));
    EXPECT_NEAR(centre.x(), pointer.x(), 1.5);
    EXPECT_NEAR(centre.y(), pointer.y(), 1.5);
}

TEST(PdfPreviewTest, OtherWheelEventsPassOn) {
    kittest::application();
    quarntest::TempDir folder;
    Shown shown(samplePdf(folder, "pass.pdf", 2));
    PdfPreview* preview = shown.preview;
    const double scale = preview->scale();
    const QPointF inside(100, 100);
    QWheelEvent plain(inside, preview->viewport()->mapToGlobal(inside), {}, QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // False means that the preview leaves the event to its normal receiver.
    EXPECT_FALSE(preview->handleWheel(plain, preview->viewport())) << "no Ctrl";
    // Without Ctrl the pages scroll as usual.
    const int before = preview->verticalScrollBar()->value();
    sendWheel(preview, inside, -120, Qt::NoModifier);
    // A notch down moves the view towards the end of the document, so the value grows.
    EXPECT_GT(preview->verticalScrollBar()->value(), before);
    // Pointer outside the view.
    const QPointF outside(-40, -40);
    QWheelEvent away(outside, preview->viewport()->mapToGlobal(outside), {}, QPoint(0, 120), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    EXPECT_FALSE(preview->handleWheel(away, &shown.window));
    // Another window.
    QWidget other;
    // The event below has a position inside the viewport, yet its receiver belongs to another
    // window, so the position alone must not be enough to zoom.
    other.show();
    EXPECT_FALSE(
        preview->handleWheel(QWheelEvent(inside, preview->viewport()->mapToGlobal(inside), {}, QPoint(0, 120),
                                         Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false),
                             &other));
    // No vertical delta.
    EXPECT_FALSE(
        preview->handleWheel(QWheelEvent(inside, preview->viewport()->mapToGlobal(inside), {}, QPoint(120, 0),
                                         Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false),
                             preview->viewport()));
    // Covers all the calls above, the plain scroll included: none of them may touch the scale.
    EXPECT_DOUBLE_EQ(preview->scale(), scale);
}

TEST(PdfPreviewTest, PreciseDeltasZoomByTheirExponential) {
    kittest::application();
    quarntest::TempDir folder;
    Shown shown(samplePdf(folder, "precise.pdf", 1));
    PdfPreview* preview = shown.preview;
    const double fit = preview->scale();
    // The pixel delta of 30 decides the factor, exp(0.3) or about 1.35; the angle of 24 sent with
    // it plays no part.
    sendWheel(preview, QPointF(120, 120), 24, Qt::ControlModifier, QPoint(0, 30));
    EXPECT_NEAR(preview->scale(), fit * std::exp(0.3), 1e-9);
    // Far past the maximum: held there.
    for (int step = 0; step < 20; ++step)
        sendWheel(preview, QPointF(120, 120), 240, Qt::ControlModifier, QPoint(0, 200));
    EXPECT_DOUBLE_EQ(preview->scale(), dravik::PdfZoom::maximumScale);
}

TEST(PdfPreviewTest, OneFilterWhileShownNoneWhileHidden) {
    kittest::application();
    quarntest::TempDir folder;
    // The count is static and so shared by all previews, which is why the test compares with its
    // value at the start and not with zero.
    const int before = PdfPreview::installedFilters();
    Shown shown(samplePdf(folder, "filter.pdf", 2));
    EXPECT_EQ(PdfPreview::installedFilters(), before + 1);
    // The second round would reveal a filter left behind by hiding or added twice by showing.
    for (int round = 0; round < 2; ++round) {
        shown.preview->hide();
        EXPECT_EQ(PdfPreview::installedFilters(), before);
        shown.preview->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(PdfPreview::installedFilters(), before + 1);
    }
    // One notch zooms once, not once per install.
    const double scale = shown.preview->scale();
    sendWheel(shown.preview, QPointF(100, 100), 120, Qt::ControlModifier);
    // Handling the same notch twice would give a factor of 1.15 × 1.15 = 1.3225.
    EXPECT_NEAR(shown.preview->scale(), scale * 1.15, 1e-9);
}

TEST(PdfPreviewTest, RewrittenFileAtTheSamePathIsReadAgainKeepingTheZoom) {
    kittest::application();
    quarntest::TempDir folder;
    const auto file = samplePdf(folder, "same.pdf", 2);
    Shown shown(file);
    PdfPreview* preview = shown.preview;
    sendWheel(preview, QPointF(100, 100), 120, Qt::ControlModifier);
    const double zoomed = preview->scale();
    // Same file unchanged: nothing is read again.
    preview->setPath(file);
    EXPECT_EQ(preview->pageCount(), 2);
    // Rewritten with three pages and a later modification time.
    ASSERT_TRUE(dravik::fixtures::writeSamplePdf(QString::fromStdString(file.string()), 3, "새 글"));
    // The rewrite can fall within the same tick of the file system's clock as the first one, so
    // the time is pushed on by two seconds to make the change certain to be seen.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(2));
    preview->setPath(file);
    EXPECT_EQ(preview->pageCount(), 3);
    // Reading the file again must not fall back to the fit: both the scale and the fact that the
    // user chose it survive.
    EXPECT_DOUBLE_EQ(preview->scale(), zoomed);
    EXPECT_FALSE(preview->autoScales());
}

TEST(PdfPreviewTest, BadFilesShowAnEmptyPreview) {
    kittest::application();
    quarntest::TempDir folder;
    quarntest::writeFile(folder / "not.pdf", "이건 PDF가 아니다");
    quarntest::writeFile(folder / "empty.pdf", "");
    std::filesystem::create_directories(folder / "folder.pdf");
    // Four ways to fail: no file, content that is not a PDF, no content, and a folder with a PDF's
    // name.
    for (const char* name : {"missing.pdf", "not.pdf", "empty.pdf", "folder.pdf"}) {
        Shown shown(folder / name);
        EXPECT_FALSE(shown.preview->hasDocument()) << name;
        EXPECT_EQ(shown.preview->pageCount(), 0) << name;
        // Painting has to work with no pages as well.
        EXPECT_FALSE(shown.preview->grab().isNull());
        // Zoom needs pages: the event goes on.
        EXPECT_FALSE(shown.preview->handleWheel(
            wheelAt(shown.preview, QPointF(50, 50), 120, Qt::ControlModifier), shown.preview->viewport()))
            << name;
    }
    // A missing file that appears later is read on the next look.
    const auto later = folder / "later.pdf";
    Shown shown(later);
    EXPECT_FALSE(shown.preview->hasDocument());
    samplePdf(folder, "later.pdf", 1);
    // The same path is set a second time, so an earlier failure must not be remembered as the
    // answer for that path.
    shown.preview->setPath(later);
    EXPECT_TRUE(shown.preview->hasDocument());
}

TEST(PdfPreviewTest, ZeroSizeViewIgnoresZoom) {
    kittest::application();
    quarntest::TempDir folder;
    Shown shown(samplePdf(folder, "zero.pdf", 1));
    shown.window.resize(0, 0);
    // A fixed size sets both the minimum and the maximum to zero, so the layout cannot give the
    // preview any room back.
    shown.preview->setFixedSize(0, 0);
    QCoreApplication::processEvents();
    const double scale = shown.preview->scale();
    QWheelEvent event(QPointF(0, 0), shown.preview->mapToGlobal(QPoint(0, 0)), {}, QPoint(0, 120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    // An empty rectangle contains no point, not even its own corner (0, 0), so the pointer does
    // not count as over the view and the event is left alone.
    EXPECT_FALSE(shown.preview->handleWheel(event, shown.preview->viewport()));
    EXPECT_DOUBLE_EQ(shown.preview->scale(), scale);
}

} // namespace
