#pragma once

#include "QuarnAI/Image/Image.h"

// Pixel probes of the dental chart rendered at 1.40625 (1440 × 632), in drawing-space units.
namespace toothprobe {

constexpr double scale = 1.40625;

// Gray level (0–255, the mean of red, green and blue) at a drawing-space point.
int grayAt(const quarn::Image& picture, double x, double y);
// The darkest gray within `radius` pixels of a drawing-space point.
int darkestNear(const quarn::Image& picture, double x, double y, int radius);
// Checks every probe of the chart with EXPECT_*.
void expectChartProbes(const quarn::Image& picture);

} // namespace toothprobe
