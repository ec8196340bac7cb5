// The presenter zoom on the main thread: one ×1.25 step of the enlarged copy of a 40-card screen, from the
// scale's change to the copy laid out anew (and drawn once), and the cost that the window's key filter
// adds to every event of the application that it does not take.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <cstdlib>

#include "bench/OffscreenApplication.h"
#include "Dravik/Model/Demo/DemoZoom.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Demo/PresenterZoom.h"
#include "Dravik/UI/Demo/ZoomKeys.h"
#include "Dravik/UI/Demo/ZoomLayer.h"
#include "Dravik/UI/Demo/Zoomable.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace {

QApplication& application() {
    return benchapp::offscreenApplication("bench_demo_zoom");
}

// A screen of 40 cards with a title and two lines each, four to a row.
std::unique_ptr<QWidget> fortyCards() {
    auto screen = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(screen.get());
    for (int index = 0; index < 40; ++index) {
        auto* content = new QWidget();
        auto* lines = new QVBoxLayout(content);
        lines->addWidget(dravik::textLabel(QStringLiteral("카드 %1").arg(index + 1),
                                           dravik::TextStyle::headline, dravik::Theme::label()));
        auto* body = dravik::textLabel(
            QStringLiteral("진료 예약 확인 문자를 보냈어요. 내일 오전 10시 방문 예정입니다."),
            dravik::TextStyle::body, dravik::Theme::secondaryLabel());
        body->setWordWrap(true);
        lines->addWidget(body);
        grid->addWidget(new dravik::Card(12, content), index / 4, index % 4);
    }
    return screen;
}

// Made first: the zoom state needs the main queue.
struct ApplicationReady {
    ApplicationReady() { application(); }
};

struct ZoomedWindow : ApplicationReady {
    ZoomedWindow() {
        window.resize(1440, 920);
        auto* column = new QVBoxLayout(&window);
        area = new QWidget(&window);
        auto* areaColumn = new QVBoxLayout(area);
        auto screen = fortyCards();
        dravik::Zoomable::attach(screen.get(), "cards", [] { return fortyCards(); });
        areaColumn->addWidget(screen.release());
        column->addWidget(area);
        pieces = dravik::installPresenterZoom(area, zoom);
        window.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        zoom.setShown("cards");
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    dravik::DemoZoom zoom;
    QWidget window;
    QWidget* area = nullptr;
    dravik::PresenterZoom pieces{};
};

// From 1.0 to 1.25 and back each time: the scale's observers, the frame resized and the copy's layout
// done anew, and the scroll request; with `draw`, one drawing of the layer as well.
void zoomSteps(benchmark::State& state, bool draw) {
    ZoomedWindow fixture;
    bool in = false;
    for (auto _ : state) {
        in = !in;
        if (in)
            fixture.zoom.zoom(1.25, std::nullopt);
        else
            fixture.zoom.setScale(1.0);
        QCoreApplication::processEvents();
        if (draw) fixture.pieces.layer->repaint();
    }
    QWidget* copy = fixture.pieces.layer->copy();
    state.counters["copyWidth"] = copy ? copy->width() : 0;
}

void BM_ZoomStepRelayout(benchmark::State& state) {
    zoomSteps(state, false);
}
BENCHMARK(BM_ZoomStepRelayout)->Unit(benchmark::kMillisecond);

void BM_ZoomStepDrawn(benchmark::State& state) {
    zoomSteps(state, true);
}
BENCHMARK(BM_ZoomStepDrawn)->Unit(benchmark::kMillisecond);

// An event the filter lets through: a mouse move (most events of the application), and a key that is not
// one of the zoom's while a part is shown (the longest way through).
void BM_KeyFilterPassesOn(benchmark::State& state) {
    ZoomedWindow fixture;
    QWidget* receiver = fixture.pieces.layer->copy();
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    bool taken = false;
    for (auto _ : state) {
        taken |= fixture.pieces.keys->handle(receiver, &move);
        taken |= fixture.pieces.keys->handle(receiver, &key);
    }
    if (taken) state.SkipWithError("the filter took an event that is not its own");
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeyFilterPassesOn)->Unit(benchmark::kNanosecond);

} // namespace
