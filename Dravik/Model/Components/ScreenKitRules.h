#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravik {

// Rules of the flow screens' shared pieces, kept apart from the widgets so they can be checked without a
// display. Any thread.

// The writing card's title: "%@ · %@" with the engine and the task (an empty engine leaves " · task").
std::string writingTitle(std::string_view engine, std::string_view task);

// Width of the level meter's fill on a track `trackWidth` wide: max(8, trackWidth × level). The level is not
// clamped, so a level above 1 draws past the track; not-a-number, negative and zero levels give the 8-point
// stub, an infinite product the widest drawable bar.
double meterFillWidth(double level, double trackWidth);
// The widest fill the meter draws, so a hostile level cannot overflow the painter's coordinates.
inline constexpr double meterMaximumFill = 100'000;
inline constexpr double meterMinimumFill = 8;

// An area in points.
struct KitRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const KitRect&) const = default;
};

// Where a picture `imageWidth` × `imageHeight` lies when scaled to fit a frame (aspect ratio kept, centred):
// letterboxed when the shapes differ. Nothing when either size is empty or not finite.
std::optional<KitRect> fittedRect(double imageWidth, double imageHeight, double frameWidth,
                                  double frameHeight);

// Pixel size of an offscreen rendering of a `width` × `height` frame at `scale`: ceil(scale × side). Nothing
// when a side is not finite and above 0, or the result would be over the picture limits.
struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};
std::optional<PixelSize> renderPixelSize(double width, double height, double scale);

} // namespace dravik
