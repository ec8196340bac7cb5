#include <benchmark/benchmark.h>

#include <cstdint>

#include "VelCore/Drawing/PosterRenderer.h"

namespace {

// A picture with detail everywhere, as the local model draws it: 1024 × 768.
quarn::Image benchPicture() {
    quarn::Image picture = *quarn::Image::filled(1024, 768);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            uint8_t* pixel = picture.pixel(x, y);
            pixel[0] = static_cast<uint8_t>(x * 7 + y);
            pixel[1] = static_cast<uint8_t>(y * 3);
            pixel[2] = static_cast<uint8_t>((x ^ y) & 0xff);
        }
    }
    return picture;
}

// One poster, as "다시 얹기" lays it on the main thread; it should stay under 300 ms.
void BM_Poster(benchmark::State& state) {
    const quarn::Image picture = benchPicture();
    const vel::ImageGenConfig::Poster copy{"가을엔 밤 라테", "직접 구운 밤으로 만든\n시즌 한정 라테",
                                           "카페 온도 · 11월 30일까지"};
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::PosterRenderer::render(picture, copy));
    state.SetLabel("one 1080 × 1350 poster");
}
BENCHMARK(BM_Poster)->Unit(benchmark::kMillisecond);

} // namespace
