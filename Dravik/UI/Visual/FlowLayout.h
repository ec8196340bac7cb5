#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

namespace dravik {

// Left-aligned rows that wrap at the available width. Items keep their ideal size (never shrunk); an item
// wider than the width sits alone on its row. With no width to go by, the layout asks for 600 points.
class FlowLayout : public QLayout {
  public:
    static constexpr int openWidth = 600;

    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // The walk on ideal sizes: the reported size for a proposed width (none: open), and where each item goes
    // in `bounds`.
    static QSize measure(const std::vector<QSize>& ideals, std::optional<int> width, int spacing);
    static std::vector<QRect> place(const std::vector<QSize>& ideals, const QRect& bounds, int spacing);

    int flowSpacing() const { return spacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

  private:
    std::vector<QSize> ideals() const;

    int spacing_;
    QList<QLayoutItem*> items_;
};

} // namespace dravik
