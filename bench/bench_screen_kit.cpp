// The flow-screen toolkit on the main thread: 1,000 changes of a run's fields coalescing into one refresh
// (the deliveries and the refresh), one zoom step of a PDF preview on a three-page A4 document (the step and
// the drawing it causes), and painting 20 strokes of 2,000 points: a drawing pad's repaint during a drag,
// and the stroke rule drawn from nothing (the owner's one-off picture).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "Dravik/Gallery/PdfFixture.h"
#include "Dravik/UI/Components/DrawingPad.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Components/RunBinding.h"
#include "QuarnSupport/Observable.h"
#include "bench/OffscreenApplication.h"

namespace {

QApplication& application() {
    return benchapp::offscreenApplication("bench_screen_kit");
}

void BM_ThousandChangesOneRefresh(benchmark::State& state) {
    application();
    std::vector<std::unique_ptr<quarn::Observable<int>>> fields;
    for (int i = 0; i < 10; ++i)
        fields.push_back(std::make_unique<quarn::Observable<int>>(0));
    int refreshes = 0;
    QObject owner;
    auto* binding = new dravik::RunBinding(&owner, [&] { ++refreshes; });
    for (const auto& field : fields)
        binding->watch(*field);
    int value = 0;
    for (auto _ : state) {
        const int before = refreshes;
        for (int change = 0; change < 1000; ++change)
            fields[static_cast<size_t>(change % 10)]->set(++value);
        while (refreshes == before)
            QCoreApplication::processEvents();
    }
    state.counters["refreshes"] = benchmark::Counter(refreshes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ThousandChangesOneRefresh)->Unit(benchmark::kMicrosecond);

void BM_PdfZoomStep(benchmark::State& state) {
    application();
    QTemporaryDir folder;
    const QString file = folder.filePath("three.pdf");
    if (!dravik::fixtures::writeSamplePdf(file, 3, "벤치")) {
        state.SkipWithError("sample PDF not written");
        return;
    }
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* preview = new dravik::PdfPreview;
    layout->addWidget(preview);
    window.resize(700, 800);
    preview->setPath(file.toStdString());
    window.show();
    QCoreApplication::processEvents();
    const QPointF at(300, 300);
    int direction = 1;
    int steps = 0;
    for (auto _ : state) {
        // In and out between the fit and a few notches above it.
        if (++steps % 6 == 0) direction = -direction;
        QWheelEvent event(at, preview->viewport()->mapToGlobal(at), {}, QPoint(0, 120 * direction),
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(preview->viewport(), &event);
        preview->viewport()->repaint();
    }
}
BENCHMARK(BM_PdfZoomStep)->Unit(benchmark::kMillisecond);

std::vector<dravik::Stroke> sampleStrokes() {
    std::vector<dravik::Stroke> strokes(20);
    for (size_t index = 0; index < strokes.size(); ++index) {
        strokes[index].color = QColor::fromHsv(static_cast<int>(index * 17 % 360), 200, 200);
        strokes[index].width = 3;
        for (int point = 0; point < 2000; ++point)
            strokes[index].points.emplace_back(10 + point * 0.35,
                                               60 + 40 * std::sin(point / 40.0 + static_cast<double>(index)));
    }
    return strokes;
}

// A repaint of a pad that holds 20 strokes of 2,000 points while a drag goes on: one new point and the
// drawing it causes, as at every move of the pointer.
void BM_PadRepaintDuringDrag(benchmark::State& state) {
    application();
    std::vector<dravik::Stroke> strokes = sampleStrokes();
    dravik::DrawingPad pad(&strokes);
    pad.resize(720, 320);
    pad.show();
    // Drawn into a picture: the offscreen platform does not paint windows on repaint().
    QImage target(pad.size(), QImage::Format_ARGB32_Premultiplied);
    pad.render(&target);
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, pad.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&pad, &event);
    };
    send(QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton);
    double x = 20;
    for (auto _ : state) {
        x = x > 700 ? 20 : x + 1;
        send(QEvent::MouseMove, {x, 20 + 10 * std::sin(x / 9)}, Qt::LeftButton);
        pad.render(&target);
    }
    send(QEvent::MouseButtonRelease, {x, 20}, Qt::NoButton);
}
BENCHMARK(BM_PadRepaintDuringDrag)->Unit(benchmark::kMillisecond);

// The stroke rule from nothing, as the owner's picture of the pad draws it once (no picture kept).
void BM_StrokeRuleCold(benchmark::State& state) {
    application();
    const std::vector<dravik::Stroke> strokes = sampleStrokes();
    QImage canvas(720, 320, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        dravik::paintStrokes(painter, strokes);
        painter.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}
BENCHMARK(BM_StrokeRuleCold)->Unit(benchmark::kMillisecond);

} // namespace
