#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace dravik {

// Text whose digits each take the width of the widest digit, so a running time does not jitter. Main thread.
class EqualDigitsText : public QWidget {
  public:
    explicit EqualDigitsText(QFont font, QColor color, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double advance(QChar character) const;

    QString text_;
    QColor color_;
};

} // namespace dravik
