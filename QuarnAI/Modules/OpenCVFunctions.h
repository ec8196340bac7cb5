#pragma once

#include <vector>

#include "QuarnAI/Image/Image.h"
#include "QuarnAI/Recognition/GrayPage.h"
#include "QuarnAI/Recognition/RuledTableDetector.h"

namespace quarn {

// A detector window that may hold a person: pixels of the searched picture, clipped to it, and the
// linear-SVM score.
struct PersonWindow {
    PixelBox box;
    double score = 0;
};

// What the people detector found, and the size of the picture it searched (the photo, or the photo
// shrunk to the search size).
struct PeopleSearch {
    int width = 0;
    int height = 0;
    std::vector<PersonWindow> windows;
};

// The OpenCV module (QuarnSupport/OwnModule.h): everything that calls OpenCV, which no program links.
struct OpenCVFunctions {
    static constexpr const char* engine = "OpenCV";
    static constexpr const char* module = "quarn-opencv";
    static constexpr const char* entry = "quarn_opencv_functions";

    // `source`, a valid image, resampled to the size of `target`, whose pixels are allocated; `opaque`
    // tells whether the source has no transparent pixel.
    void (*resample)(const Image& source, bool opaque, Image& target);
    // OpenCV's built-in HOG people detector on a valid image, in its order.
    PeopleSearch (*findPeople)(const Image& image);
    // As detectRuledTables (RuledTableDetector.h).
    std::vector<RuledTable> (*detectRuledTables)(const GrayPage& page);
};

} // namespace quarn
