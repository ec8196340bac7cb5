/*
 * Gives the component tests the gallery's fixture folder inside the source tree, and PNG bytes
 * encoded in memory, so that a test can write a picture of any size and colour it needs.
 */
#pragma once

#include <QImage>
#include <filesystem>
#include <string>

#include "Dravik/Shell/app-base/AppTestSupport.h"

namespace componenttest {

inline std::filesystem::path fixtures() {
    return std::filesystem::path(QUARN_SOURCE_DIR) / "Dravik" / "Gallery" / "Fixtures";
}

// A PNG of one colour.
inline std::string pngOf(QSize size, QColor color);

} // namespace componenttest

#include <QBuffer>

inline std::string componenttest::pngOf(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}
