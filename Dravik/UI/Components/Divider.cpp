/*
 * Builds a plain frame line and colours it through the palette's WindowText role, the one QFrame
 * draws plain lines with.
 */
#include "Dravik/UI/Components/Divider.h"

#include <QPalette>

#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

QFrame* divider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Theme::separator());
    line->setPalette(palette);
    return line;
}

} // namespace dravik
