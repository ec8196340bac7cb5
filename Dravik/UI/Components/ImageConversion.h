#pragma once

#include <QImage>
#include <optional>

#include "QuarnAI/Image/Image.h"

namespace dravik {

// Pictures between the AI layer and the widgets, every pixel kept (straight-alpha RGBA both ways).
// Any thread.

// A null QImage for an invalid picture.
QImage toQImage(const quarn::Image& image);
// Nothing for a null QImage or one over the picture limits.
std::optional<quarn::Image> toImage(const QImage& image);

} // namespace dravik
