// The flow-screen components on the main thread: a streamed text growing to 20 KB at 50 updates a second
// (each update and any drawing it causes), a 500-line transcript whose partial text changes, and a hit of
// the image cache.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>

#include "bench/OffscreenApplication.h"
#include "Dravik/Gallery/ComponentFixtures.h"
#include "Dravik/UI/Components/ImageBox.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Components/TranscriptBubbles.h"
#include "Dravik/UI/Visual/Theme.h"

namespace {

QApplication& application() {
    return benchapp::offscreenApplication("bench_demo_components", benchapp::Queue::own);
}

const std::filesystem::path fixtures = DRAVIK_GALLERY_FIXTURES;

// One main-queue turn per update: the new text, then whatever the event loop does with it (the drawing
// when the thirtieth of a second has passed, layout, painting). The text grows by about 400 bytes an
// update to 20 KB and starts again.
void BM_StreamTextUpdate(benchmark::State& state) {
    application();
    const std::string sample = dravik::fixtures::markdownSample(fixtures);
    std::string source;
    while (source.size() < 20 * 1024)
        source += sample;
    dravik::StreamText text("", 15, "기다리는 중");
    text.resize(640, 400);
    text.show();
    QCoreApplication::processEvents();
    size_t shown = 0;
    for (auto _ : state) {
        shown = shown >= source.size() ? 0 : std::min(source.size(), shown + 400);
        text.setText(source.substr(0, shown));
        // Every update draws, as if 20 ms had passed since the last one.
        text.flush();
        QCoreApplication::processEvents();
    }
    state.counters["renders"] = text.renderCount();
}
BENCHMARK(BM_StreamTextUpdate)->Unit(benchmark::kMillisecond);

void BM_TranscriptPartialChange(benchmark::State& state) {
    application();
    quarn::LiveTranscript transcript;
    for (int i = 0; i < 500; ++i)
        transcript.apply(
            {i % 2, "줄 " + std::to_string(i) + " 오늘 예약을 확인하고 싶어요", double(i), i + 0.5, true});
    dravik::TranscriptBubbles bubbles(transcript, {{0, "상담원"}, {1, "고객"}}, QColor(20, 140, 150), false);
    bubbles.resize(600, 800);
    bubbles.show();
    QCoreApplication::processEvents();
    int word = 0;
    for (auto _ : state) {
        transcript.apply({1, "지금 말하는 중 " + std::to_string(++word), 600, 601, false});
        bubbles.setTranscript(transcript);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_TranscriptPartialChange)->Unit(benchmark::kMillisecond);

void BM_ImageCacheHit(benchmark::State& state) {
    application();
    const std::optional<std::filesystem::path> picture = dravik::fixtures::picture(fixtures);
    if (!dravik::ImageBox::load(picture)) {
        state.SkipWithError("no picture");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(dravik::ImageBox::load(picture));
}
BENCHMARK(BM_ImageCacheHit)->Unit(benchmark::kMicrosecond);

} // namespace
