// The site check's picture work on a 1280-pixel photo: finding the people (OpenCV HOG) and encoding the
// JPEG that goes to the vision model. The photo is the people fixture (four people on a pavement) scaled
// up to 1280 × 720, so the detector searches at its full size. Targets: detection under 400 ms, the JPEG
// under 30 ms.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"

namespace {

const quarn::Image& sitePhoto() {
    static const quarn::Image photo = [] {
        const auto street = quarn::OCREngine::loadImage(
            std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/fixtures/people/street.png");
        return *quarn::OCREngine::scale(street, 1280.0 / street.width);
    }();
    return photo;
}

void detectPeople1280(benchmark::State& state) {
    const quarn::Image& photo = sitePhoto();
    size_t people = 0;
    for (auto _ : state)
        people = quarn::OCREngine::detectPeople(photo).size();
    state.counters["people"] = static_cast<double>(people);
    state.counters["width"] = photo.width;
}
BENCHMARK(detectPeople1280)->Unit(benchmark::kMillisecond)->Iterations(5);

void jpegAt1280(benchmark::State& state) {
    const quarn::Image& photo = sitePhoto();
    size_t bytes = 0;
    for (auto _ : state) {
        const auto jpeg = quarn::OCREngine::jpegData(photo, 1280, 0.85);
        bytes = jpeg ? jpeg->size() : 0;
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(jpegAt1280)->Unit(benchmark::kMillisecond);

} // namespace
