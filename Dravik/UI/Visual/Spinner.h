#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace dravik {

// A small indeterminate progress wheel, turning while it is visible.
class Spinner : public QWidget {
  public:
    explicit Spinner(int size = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {size_, size_}; }
    // The spokes' colour; the secondary label colour unless set.
    void setColor(QColor color);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    int size_;
    int phase_ = 0;
    QColor color_;
    QTimer* timer_;
};

} // namespace dravik
