/*
 * Renders the dental chart and checks its pixels against the probes, and that equal scales give
 * equal pictures.
 */
#include <gtest/gtest.h>

#include "ToothProbes.h"
#include "VelCore/Drawing/ToothDiagram.h"

namespace {

TEST(ToothRendering, ChartAtTheConsentScaleMatchesItsProbes) {
    toothprobe::expectChartProbes(vel::ToothDiagram::render(toothprobe::scale));
}

TEST(ToothRendering, EveryRenderingAtOneScaleIsTheSame) {
    EXPECT_EQ(vel::ToothDiagram::render(0.5), vel::ToothDiagram::render(0.5));
}

} // namespace
