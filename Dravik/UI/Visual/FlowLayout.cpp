/*
 * Arranges child items left to right in rows that wrap, using two static walks that share one
 * wrapping rule: measure finds the height for a width, place computes the rectangles. Qt asks for
 * sizes through the hints and heightForWidth, then setGeometry applies the frames. Both walks take
 * their sizes from ideals, so empty items take no space in either. The wrap condition must stay
 * the same in both, or the reported height would not match the rows laid out.
 */
#include "Dravik/UI/Visual/FlowLayout.h"

#include <QWidget>
#include <algorithm>

namespace dravik {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

QSize FlowLayout::measure(const std::vector<QSize>& ideals, std::optional<int> width, int spacing) {
    int available = width.value_or(openWidth);
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (const QSize& ideal : ideals) {
        // With spacing 4 and width 100, widths 40 and 50 share a row (44 + 50 = 94) and a
        // following 30 wraps (98 + 30 = 128). The x > 0 test keeps an oversized first item from
        // opening an empty row above it.
        if (x > 0 && x + ideal.width() > available) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        x += ideal.width() + spacing;
        rowHeight = std::max(rowHeight, ideal.height());
    }
    // The width is the one offered, not the widest row; an empty list gives height 0.
    return {available, y + rowHeight};
}

std::vector<QRect> FlowLayout::place(const std::vector<QSize>& ideals, const QRect& bounds, int spacing) {
    std::vector<QRect> frames;
    frames.reserve(ideals.size());
    int maxX = bounds.x() + bounds.width();
    int x = bounds.x();
    int y = bounds.y();
    int rowHeight = 0;
    for (const QSize& ideal : ideals) {
        if (x > bounds.x() && x + ideal.width() > maxX) {
            x = bounds.x();
            y += rowHeight + spacing;
            rowHeight = 0;
        }
        frames.emplace_back(QPoint(x, y), ideal);
        x += ideal.width() + spacing;
        rowHeight = std::max(rowHeight, ideal.height());
    }
    return frames;
}

std::vector<QSize> FlowLayout::ideals() const {
    std::vector<QSize> sizes;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        sizes.push_back(item->sizeHint());
    }
    return sizes;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    QMargins margins = contentsMargins();
    int inner = width - margins.left() - margins.right();
    return measure(ideals(), inner, spacing_).height() + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const {
    QMargins margins = contentsMargins();
    QSize size = measure(ideals(), std::nullopt, spacing_);
    return size.grownBy(margins);
}

QSize FlowLayout::minimumSize() const {
    // Narrower than the widest item is allowed: that item then overhangs, as the design's layout lets it.
    QSize widest(0, 0);
    for (const QSize& ideal : ideals())
        widest = widest.expandedTo(QSize(ideal.width(), ideal.height()));
    return widest.grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    QRect inner = rect.marginsRemoved(contentsMargins());
    auto frames = place(ideals(), inner, spacing_);
    size_t next = 0;
    for (QLayoutItem* item : items_) {
        // Skips the same items as ideals, so next stays in step with frames.
        if (item->isEmpty()) continue;
        item->setGeometry(frames[next++]);
    }
}

} // namespace dravik
