#pragma once

#include <QColor>
#include <QWidget>

namespace dravik {

// A rounded rectangle of one colour painted behind the widget's children: panels, bubbles and answer
// boxes on a faint tint or the secondary ground. Main thread.
class RoundedGround : public QWidget {
  public:
    RoundedGround(QColor color, double radius, QWidget* parent = nullptr);

    // Repaints only when the colour changes.
    void setColor(const QColor& color);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
    double radius_;
};

} // namespace dravik
