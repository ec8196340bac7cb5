/*
 * Copies pictures between quarn::Image and QImage one row at a time, so the two sides need not
 * share a row stride.
 */
#include "Dravik/UI/Components/ImageConversion.h"

#include <cstring>

namespace dravik {

QImage toQImage(const quarn::Image& image) {
    if (!image.isValid()) return {};
    QImage result(image.width, image.height, QImage::Format_RGBA8888);
    // QImage comes back null when its memory cannot be allocated.
    if (result.isNull()) return {};
    for (int y = 0; y < image.height; ++y)
        std::memcpy(result.scanLine(y), image.pixel(0, y), image.bytesPerRow());
    return result;
}

std::optional<quarn::Image> toImage(const QImage& image) {
    // The size is checked first, so an oversized picture is never converted or copied.
    if (image.isNull() || !quarn::Image::allowedSize(image.width(), image.height())) return std::nullopt;
    // Fixes the byte order and undoes premultiplied alpha, which the raw row copy relies on.
    const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    quarn::Image result;
    result.width = straight.width();
    result.height = straight.height();
    result.rgba.resize(result.bytesPerRow() * static_cast<size_t>(result.height));
    for (int y = 0; y < result.height; ++y)
        std::memcpy(result.pixel(0, y), straight.constScanLine(y), result.bytesPerRow());
    return result;
}

} // namespace dravik
