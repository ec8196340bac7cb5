#pragma once

#include <QWidget>

namespace dravik {

class Spinner;

// A small spinner exactly one line of the surrounding text high, at the leading edge. Main thread.
class LineSpinner : public QWidget {
  public:
    explicit LineSpinner(QWidget* parent = nullptr);

    Spinner* spinner() const { return spinner_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int lineHeight() const;
    void placeSpinner();

    Spinner* spinner_ = nullptr;
};

} // namespace dravik
