#pragma once

#include <QLabel>

namespace dravik {

// Plain text on one line at most: what does not fit ends in "…". It asks for no width of its own, so a
// long text never widens its column; `text()` keeps the whole text.
class OneLineLabel : public QLabel {
  public:
    explicit OneLineLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace dravik
