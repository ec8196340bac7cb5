/*
 * Draws a rounded ground with a thin border and holds one widget inside an even padding. The
 * drawing is a free function, so other widgets can take on the same look.
 */
#include "Dravik/UI/Visual/Card.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

// Paints on the widget directly, so call it from that widget's paintEvent.
void paintCardFrame(QWidget* widget, double cornerRadius) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border lies inside the edge: half a line in from it.
    QRectF frame = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.fillPath(path, Theme::secondaryBackground());
    QColor border = Theme::separator();
    border.setAlphaF(0.6f);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

Card::Card(int padding, QWidget* content, QWidget* parent) : QFrame(parent), padding_(padding) {
    // The card takes free width but grows no taller than its content asks for.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(padding, padding, padding, padding);
    layout_->setSpacing(0);
    if (content) setContent(content);
}

void Card::setContent(QWidget* content) {
    if (content_) {
        layout_->removeWidget(content_);
        // The old content is destroyed at once, so pointers to it end here; null just empties the
        // card.
        delete content_;
    }
    content_ = content;
    if (!content_) return;
    // An alignment would hold the content at its preferred width, so content that wants to expand
    // gets none.
    bool stretches = content_->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
    layout_->addWidget(content_, 0, stretches ? Qt::Alignment() : (Qt::AlignLeft | Qt::AlignTop));
}

void Card::paintEvent(QPaintEvent*) {
    paintCardFrame(this, cornerRadius);
}

} // namespace dravik
