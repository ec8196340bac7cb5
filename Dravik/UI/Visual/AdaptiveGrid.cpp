/*
 * Places items in equal columns whose number follows the width. Measuring and placing share the
 * arithmetic in arrange: heightForWidth runs it without moving an item, setGeometry runs it for
 * real, so the promised height matches the one used. The grid owns its layout items until takeAt
 * hands them out.
 */
#include "Dravik/UI/Visual/AdaptiveGrid.h"

#include <algorithm>
#include <vector>

namespace dravik {

AdaptiveGrid::AdaptiveGrid(int minimumColumnWidth, int spacing, QWidget* parent)
    : QLayout(parent), minimumColumnWidth_(minimumColumnWidth), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGrid::~AdaptiveGrid() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

int AdaptiveGrid::columnCount(int width, int minimumColumnWidth, int spacing) {
    // Each column counts with one gap, and the width gets one gap more because the last column has
    // none after it: width 502, minimum 150 and spacing 10 give 512 / 160 = 3.
    int step = minimumColumnWidth + spacing;
    if (step <= 0) return 1;
    return std::max(1, (width + spacing) / step);
}

void AdaptiveGrid::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* AdaptiveGrid::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* AdaptiveGrid::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int AdaptiveGrid::arrange(const QRect& rect, bool apply) const {
    int columns = columnCount(std::max(0, rect.width()), minimumColumnWidth_, spacing_);
    // The same 502 pixels less two gaps leave 482, so each column is 160 wide and 2 pixels stay
    // free at the right.
    int columnWidth = std::max(0, (rect.width() - (columns - 1) * spacing_) / columns);
    int y = rect.y();
    int column = 0;
    int rowHeight = 0;
    std::vector<QLayoutItem*> row;
    // Items are placed only once their row is complete, since the row's height is not known
    // before.
    auto finishRow = [&] {
        if (row.empty()) return;
        if (apply) {
            for (size_t i = 0; i < row.size(); ++i) {
                int x = rect.x() + static_cast<int>(i) * (columnWidth + spacing_);
                row[i]->setGeometry(QRect(x, y, columnWidth, rowHeight));
            }
        }
        y += rowHeight + spacing_;
        row.clear();
        rowHeight = 0;
        column = 0;
    };
    for (QLayoutItem* item : items_) {
        // Hidden widgets make their items empty, so they take no cell.
        if (item->isEmpty()) continue;
        int height =
            item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
        rowHeight = std::max(rowHeight, height);
        row.push_back(item);
        if (++column == columns) finishRow();
    }
    // Places a last row that is only partly filled; does nothing if the row has just been
    // finished.
    finishRow();
    // Takes off the gap added after the last row: heights 40 and 60 with spacing 10 reach 120 and
    // return 110. Without rows the result is 0, not a negative gap.
    return y == rect.y() ? 0 : y - rect.y() - spacing_;
}

int AdaptiveGrid::heightForWidth(int width) const {
    QMargins margins = contentsMargins();
    return arrange(QRect(0, 0, width - margins.left() - margins.right(), 0), false) + margins.top() +
           margins.bottom();
}

QSize AdaptiveGrid::sizeHint() const {
    QMargins margins = contentsMargins();
    int width = minimumColumnWidth_ + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize AdaptiveGrid::minimumSize() const {
    QMargins margins = contentsMargins();
    return {minimumColumnWidth_ + margins.left() + margins.right(), 0};
}

void AdaptiveGrid::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

} // namespace dravik
