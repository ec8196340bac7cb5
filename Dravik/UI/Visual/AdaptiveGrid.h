#pragma once

#include <QLayout>
#include <QList>

namespace dravik {

// Columns of equal width, as many as fit: max(1, ⌊(width + spacing) / (minimum + spacing)⌋); items fill
// rows left to right, each row as tall as its tallest item.
class AdaptiveGrid : public QLayout {
  public:
    AdaptiveGrid(int minimumColumnWidth, int spacing, QWidget* parent = nullptr);
    ~AdaptiveGrid() override;

    static int columnCount(int width, int minimumColumnWidth, int spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

  private:
    // Lays out in `rect` (when `apply`) and returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    int minimumColumnWidth_;
    int spacing_;
    QList<QLayoutItem*> items_;
};

} // namespace dravik
