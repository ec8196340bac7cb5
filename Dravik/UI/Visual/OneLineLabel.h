#pragma once

#include <QLabel>

class QFontMetrics;

namespace dravik {

// `text` cut to fit `width` pixels in `metrics`' font: whole when it fits, else the longest run of whole
// user-perceived characters (a syllable in jamo, an emoji sequence) followed by "…".
QString elideAtGrapheme(const QString& text, const QFontMetrics& metrics, int width);

// Plain text on one line at most: what does not fit ends in "…", cut between whole characters. It asks
// for no width of its own, so a long text never widens its column; `text()` keeps the whole text.
class OneLineLabel : public QLabel {
  public:
    explicit OneLineLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // What is drawn at the label's current width.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace dravik
