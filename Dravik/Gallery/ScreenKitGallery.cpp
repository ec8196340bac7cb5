/*
 * Builds sample widgets one after another, shows each on a temporary page, grabs the page and
 * writes it as a PNG into one folder. drawScreenKit makes a single KitSaver that refers to the
 * caller's two counters, and the draw functions pass their widgets to KitSaver::save, which takes
 * them over. A picture that cannot be made raises the failure count and the others are still
 * drawn. It needs a running QApplication and its thread, since save handles events itself while it
 * waits.
 */
#include "Dravik/Gallery/ScreenKitGallery.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "Dravik/Gallery/ComponentFixtures.h"
#include "Dravik/Gallery/PdfFixture.h"
#include "Dravik/UI/Components/DisclosureGroup.h"
#include "Dravik/UI/Components/DrawingPad.h"
#include "Dravik/UI/Components/GrowingTextEdit.h"
#include "Dravik/UI/Components/MicBar.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/WritingCard.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik::gallery {

namespace {

struct KitSaver {
    std::filesystem::path folder;
    int& written;
    int& failed;

    // Puts `piece` on a window-coloured page, `width` × `height` (its own size when 0), lets it settle
    // until `ready` says so (at most two seconds) and saves it.
    void save(const std::string& name, QWidget* piece, int width, int height = 0,
              const std::function<bool()>& ready = {}) {
        // The page lives on the stack and becomes the parent of `piece` through the layout, so the
        // piece is deleted when save returns. Callers must not touch it afterwards.
        QWidget page;
        page.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(piece);
        if (width > 0) piece->setFixedWidth(width);
        if (height > 0) piece->setFixedHeight(height);
        page.adjustSize();
        page.show();
        // Two rounds, because handling the show and layout events can queue further ones.
        QApplication::processEvents();
        QApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        // An empty `ready` skips the wait. Running out of time is not a failure: the page is
        // grabbed as it looks then.
        while (ready && !ready() && clock.elapsed() < 2000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        QApplication::processEvents();
        const std::filesystem::path file = folder / (name + ".png");
        // QPixmap::save does not create folders, so `folder` has to exist; otherwise each picture
        // counts as failed.
        if (page.grab().save(QString::fromStdString(file.string()), "PNG")) {
            ++written;
        } else {
            std::fprintf(stderr, "dravik-gallery: %s 을(를) 쓸 수 없다\n", file.c_str());
            ++failed;
        }
    }
};

const QColor teal(20, 140, 150);
const QColor indigo(88, 86, 214);

void drawWritingCards(KitSaver& saver) {
    saver.save(
        "writing-card",
        new WritingCard("Qwen3.5 9B", "진료 기록 작성", "받아쓴 내용을 SOAP 형식으로 정리하고 있어요", teal),
        640);
    saver.save("writing-card-no-engine", new WritingCard("", "번역", "영어로 옮기는 중이에요", indigo), 640);
}

void drawMicBars(KitSaver& saver) {
    // The first argument goes from 0 over 0.85 to 1.3, so the last picture shows a level beyond
    // the full track.
    saver.save("mic-bar-silent", new MicBar(0, 3.2, teal, [] {}), 640);
    saver.save("mic-bar-loud", new MicBar(0.85, 65.4, teal, [] {}), 640);
    saver.save("mic-bar-over-track", new MicBar(1.3, 599.5, indigo, [] {}), 640);
}

// A page is drawn once the view has rendered it: the white page then holds the red marker.
bool previewShowsPages(PdfPreview* preview) {
    // Looks at every second pixel in both directions. The marker's 230, 30, 30 passes the test,
    // while white paper fails on green and blue, and black text and the grey lines fail on red.
    // The dot is 10 points across, which leaves room for the step of 2.
    QImage image = preview->viewport()->grab().toImage();
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            QColor pixel = image.pixelColor(x, y);
            if (pixel.red() > 200 && pixel.green() < 90 && pixel.blue() < 90) return true;
        }
    }
    return false;
}

void drawPdfPreviews(KitSaver& saver) {
    // The sample file goes when this object does, at the end of the function. save is synchronous,
    // so the previews are gone by then.
    QTemporaryDir folder;
    const QString file = folder.filePath("동의서.pdf");
    if (!folder.isValid() || !fixtures::writeSamplePdf(file, 2, "진료 동의서")) {
        std::fprintf(stderr, "dravik-gallery: 예시 PDF를 만들 수 없다\n");
        ++saver.failed;
        return;
    }
    auto* preview = new PdfPreview;
    preview->setPath(file.toStdString());
    saver.save("pdf-preview-two-pages", preview, 520, 560, [preview] { return previewShowsPages(preview); });

    // Scrolled to where the first page ends and the second begins.
    auto* pageBreak = new PdfPreview;
    pageBreak->setPath(file.toStdString());
    saver.save("pdf-preview-page-break", pageBreak, 520, 560, [pageBreak] {
        // Runs at each check, since the page positions are known only once the document is laid
        // out. The value puts the top of page two in mid-view: with y 700 and a page step of 560
        // it is 420, so the break lies 280 below the view's top.
        QScrollBar* bar = pageBreak->verticalScrollBar();
        const auto pages = pageBreak->pageRects();
        if (pages.size() < 2) return true;
        bar->setValue(pages[1].y - bar->pageStep() / 2);
        return previewShowsPages(pageBreak);
    });

    auto* missing = new PdfPreview;
    // Nothing is written under this name. No `ready` is passed, because the marker would not
    // appear and the wait would last its full two seconds.
    missing->setPath(folder.filePath("없는 파일.pdf").toStdString());
    saver.save("pdf-preview-missing", missing, 320, 200);
}

void drawDrawingPads(KitSaver& saver, const std::filesystem::path& fixtures) {
    // The pad keeps a pointer to its strokes: they live as long as the gallery.
    static std::vector<Stroke> strokes;
    // The vector outlives the call, so a second call would otherwise add the same strokes again.
    strokes.clear();
    auto wave = [](double x0, double y0, double length, double amplitude, QColor color, double width) {
        Stroke stroke;
        stroke.color = color;
        stroke.width = width;
        // 61 points from x0 to x0 + length. The sine's argument runs from 0 to 10 radians, a
        // little over one and a half waves around y0.
        for (int i = 0; i <= 60; ++i) {
            double x = x0 + length * i / 60.0;
            stroke.points.emplace_back(x, y0 + amplitude * std::sin(i / 6.0));
        }
        return stroke;
    };
    // One stroke over the white band above the picture, the others over it.
    strokes.push_back(wave(20, 14, 300, 6, QColor(230, 30, 30), 3));
    strokes.push_back(wave(60, 60, 220, 18, QColor(20, 90, 220), 4));
    Stroke circle;
    circle.color = QColor(30, 150, 60);
    circle.width = 5;
    // 49 points 7.5 degrees apart: point 48 falls on point 0 and closes the circle.
    for (int i = 0; i <= 48; ++i)
        circle.points.emplace_back(170 + 30 * std::cos(i * M_PI / 24), 60 + 30 * std::sin(i * M_PI / 24));
    strokes.push_back(circle);
    Stroke dot;
    dot.color = Qt::black;
    // A stroke of a single point has no segment to draw; it covers that edge case, with the width
    // left at its default.
    dot.points = {QPointF(300, 100)};
    strokes.push_back(dot);

    // The parameter has the namespace's name. Before `::` only namespaces and types are looked up,
    // so the call still finds the function.
    const QImage picture(QString::fromStdString(fixtures::picture(fixtures).string()));
    auto* pad = new DrawingPad(&strokes);
    pad->setBackground(picture);
    saver.save("drawing-pad", pad, 340, 120);

    auto* signature = new DrawingPad(&strokes);
    saver.save("drawing-pad-white", signature, 340, 120);

    // The owner's picture of the same pad at scale 2: the bands stay white.
    if (auto rendered = renderStrokes(picture, strokes, 340, 120)) {
        auto* shown = new QLabel;
        shown->setPixmap(QPixmap::fromImage(*rendered));
        // Width 0 leaves the label at the size of its picture.
        saver.save("drawing-pad-rendered", shown, 0);
    } else {
        std::fprintf(stderr, "dravik-gallery: 그림을 그릴 수 없다\n");
        ++saver.failed;
    }
}

void drawControls(KitSaver& saver) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(14);
    auto* picker = new SegmentedPicker({{"요약", 0}, {"원문", 1}, {"둘 다", 2}}, 260);
    picker->setSelected(1);
    column->addWidget(picker, 0, Qt::AlignLeft);
    auto* languages =
        new SegmentedPicker({{"한국어", std::string("ko")}, {"English", std::string("en")}}, 200);
    // Given as std::string, the type of the option's value; a bare literal would have another
    // type.
    languages->setSelected(std::string("en"));
    column->addWidget(languages, 0, Qt::AlignLeft);
    auto* field = new GrowingTextEdit(1, 4);
    field->setPlaceholderText("질문을 입력하세요");
    field->setText("오늘 오후에 예약 가능한 시간이 있나요?\n두 번째 줄");
    column->addWidget(field);
    auto* closed =
        new DisclosureGroup("검색된 근거 3개", textLabel("숨겨진 내용", TextStyle::body, Theme::label()));
    column->addWidget(closed);
    auto* open = new DisclosureGroup(
        "펼친 묶음", textLabel("펼치면 보이는 내용이에요.", TextStyle::body, Theme::secondaryLabel()));
    open->setExpanded(true);
    column->addWidget(open);
    saver.save("screen-kit-controls", page, 480);
}

} // namespace

void drawScreenKit(const std::filesystem::path& folder, const std::filesystem::path& fixtures, int& written,
                   int& failed) {
    KitSaver saver{folder, written, failed};
    drawWritingCards(saver);
    drawMicBars(saver);
    drawPdfPreviews(saver);
    drawDrawingPads(saver, fixtures);
    drawControls(saver);
}

} // namespace dravik::gallery
