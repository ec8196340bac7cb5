/*
 * Small calculations for drawing that share no state: joining a title, bounding a bar's width,
 * fitting a picture into a frame and sizing a rendering. The two that return an optional reject
 * bad sides before doing any arithmetic with them.
 */
#include "Dravik/Model/Components/ScreenKitRules.h"

#include <algorithm>
#include <cmath>

#include "QuarnAI/Image/Image.h"

namespace dravik {

std::string writingTitle(std::string_view engine, std::string_view task) {
    std::string title(engine);
    title += " · ";
    title += task;
    return title;
}

double meterFillWidth(double level, double trackWidth) {
    const double product = trackWidth * level;
    // Not-a-number compares false: the stub.
    if (!(product > meterMinimumFill)) return meterMinimumFill;
    return std::min(product, meterMaximumFill);
}

std::optional<KitRect> fittedRect(double imageWidth, double imageHeight, double frameWidth,
                                  double frameHeight) {
    for (double side : {imageWidth, imageHeight, frameWidth, frameHeight}) {
        if (!std::isfinite(side) || side <= 0) return std::nullopt;
    }
    // The smaller ratio keeps both sides inside the frame: 400 × 200 in 100 × 100 takes 0.25,
    // giving 100 × 50 at y 25.
    const double scale = std::min(frameWidth / imageWidth, frameHeight / imageHeight);
    const double width = imageWidth * scale;
    const double height = imageHeight * scale;
    return KitRect{(frameWidth - width) / 2, (frameHeight - height) / 2, width, height};
}

std::optional<PixelSize> renderPixelSize(double width, double height, double scale) {
    for (double value : {width, height, scale}) {
        if (!std::isfinite(value) || value <= 0) return std::nullopt;
    }
    const double pixelWidth = std::ceil(width * scale);
    const double pixelHeight = std::ceil(height * scale);
    // Compared while still doubles, because converting a double beyond the integer's range is
    // undefined. The casts below rely on this check.
    if (pixelWidth > double(quarn::Image::maxSide) || pixelHeight > double(quarn::Image::maxSide))
        return std::nullopt;
    if (!quarn::Image::allowedSize(int64_t(pixelWidth), int64_t(pixelHeight))) return std::nullopt;
    return PixelSize{int(pixelWidth), int(pixelHeight)};
}

} // namespace dravik
