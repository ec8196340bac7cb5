// The people detector on a drawn street: every person is found where they stand, nobody on the empty street.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnAI/Recognition/PeopleDetector.h"

namespace {

namespace fs = std::filesystem;

const fs::path fixtures = fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/people";

struct Box {
    double x, y, width, height;
};

double overlap(const Box& a, const Box& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (w <= 0 || h <= 0) return 0;
    const double shared = w * h;
    return shared / (a.width * a.height + b.width * b.height - shared);
}

// The detector's box holds its 64 × 128 window, in which a person stands in the middle half of the width
// and the middle three quarters of the height; this is that body, in pixels.
Box bodyOf(const quarn::NormalizedRect& found, double width, double height) {
    return {(found.x + found.width / 4) * width, (found.y + found.height / 8) * height,
            found.width / 2 * width, found.height * 3 / 4 * height};
}

} // namespace

TEST(PeopleFixture, EveryDrawnPersonIsFoundWithinTheBoxTolerance) {
    const auto image = quarn::OCREngine::loadImage(fixtures / "street.png");
    ASSERT_TRUE(image.isValid());
    std::ifstream file(fixtures / "street.json");
    const auto drawn = nlohmann::json::parse(file);
    ASSERT_EQ(drawn.size(), 4u);

    const auto found = quarn::OCREngine::detectPeople(image);
    EXPECT_EQ(found.size(), drawn.size());
    for (const auto& person : drawn) {
        const Box expected{person["x"].get<double>(), person["y"].get<double>(),
                           person["width"].get<double>(), person["height"].get<double>()};
        double best = 0;
        for (const auto& box : found)
            best = std::max(best, overlap(expected, bodyOf(box, image.width, image.height)));
        // Half the union in common: the detection stands on this person and on no neighbour.
        EXPECT_GE(best, 0.5) << person.dump();
    }
    for (const auto& candidate : quarn::personCandidates(image))
        EXPECT_GT(candidate.confidence, 0.3);
}

TEST(PeopleFixture, NobodyOnTheEmptyStreet) {
    const auto image = quarn::OCREngine::loadImage(fixtures / "empty.png");
    ASSERT_TRUE(image.isValid());
    EXPECT_TRUE(quarn::OCREngine::detectPeople(image).empty());
}

TEST(PeopleConfidence, ALogisticOfTheDetectorsMargin) {
    struct Case {
        double score;
        double confidence;
    };
    for (const auto& c : std::vector<Case>{{0, 0.1192}, {1, 0.5}, {2, 0.8808}, {3, 0.9820}, {-2, 0.0025}}) {
        EXPECT_NEAR(quarn::personConfidence(c.score), c.confidence, 1e-4) << c.score;
    }
    EXPECT_EQ(quarn::personConfidence(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(quarn::personConfidence(std::numeric_limits<double>::infinity()), 1);
    EXPECT_EQ(quarn::personConfidence(-std::numeric_limits<double>::infinity()), 0);
    // Confidences above 0.3 count: margins above 1 - ln(7/3) / 2.
    const double cut = 1 - std::log(7.0 / 3.0) / 2;
    EXPECT_LT(quarn::personConfidence(cut - 1e-6), 0.3);
    EXPECT_GT(quarn::personConfidence(cut + 1e-6), 0.3);
}
