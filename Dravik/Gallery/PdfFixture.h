#pragma once

#include <QColor>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

namespace dravik::fixtures {

// Where the sample PDF's marker dot lies on every page, in points from the page's top left.
inline constexpr double pdfMarkerX = 200;
inline constexpr double pdfMarkerY = 300;
inline constexpr double pdfMarkerRadius = 5;

// Writes an A4 sample PDF of `pages` pages: a heading with `title` and the page number, a few ruled lines
// and a red marker dot at (pdfMarkerX, pdfMarkerY). Returns whether the file was written.
inline bool writeSamplePdf(const QString& file, int pages, const QString& title) {
    QPdfWriter writer(file);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // One painter unit per point.
    writer.setResolution(72);
    writer.setTitle(title);
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();
        QFont heading("Noto Sans CJK KR");
        heading.setPixelSize(22);
        heading.setBold(true);
        painter.setFont(heading);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(56, 80), QStringLiteral("%1 — %2쪽").arg(title).arg(page + 1));
        QFont body("Noto Sans CJK KR");
        body.setPixelSize(12);
        painter.setFont(body);
        for (int line = 0; line < 8; ++line) {
            painter.setPen(QColor(60, 60, 60));
            painter.drawText(QPointF(56, 120 + line * 22),
                             QStringLiteral("%1. 동의 내용을 확인했습니다.").arg(line + 1));
        }
        painter.setPen(QPen(QColor(180, 180, 180), 1));
        painter.drawLine(QPointF(56, 500), QPointF(539, 500));
        painter.drawLine(QPointF(56, 560), QPointF(539, 560));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(230, 30, 30));
        painter.drawEllipse(QPointF(pdfMarkerX, pdfMarkerY), pdfMarkerRadius, pdfMarkerRadius);
        painter.setBrush(Qt::NoBrush);
    }
    return painter.end();
}

} // namespace dravik::fixtures
