/*
 * Draws a label's text on one line, shortened by a bisection over grapheme boundaries so that no
 * visible character is split. paintEvent asks shownText at each repaint, so the cut follows the
 * current width while the stored text stays whole.
 */
#include "Dravik/UI/Visual/OneLineLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <vector>

namespace dravik {

QString elideAtGrapheme(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    const QString ellipsis = QStringLiteral("…");
    std::vector<qsizetype> cuts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // toNextBoundary gives -1 past the end; the full length is left out because the whole text has
    // already failed to fit.
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary())
        cuts.push_back(at);
    // The cut and its "…" are measured together (shaping may join them); wider cuts never measure less, so
    // the last boundary that fits is found by bisection.
    auto fits = [&](size_t count) {
        return metrics.horizontalAdvance(text.left(cuts[count - 1]) + ellipsis) <= width;
    };
    size_t low = 0;
    size_t high = cuts.size();
    while (low < high) {
        // Rounding up makes low = middle advance: with low 0 and high 1, rounding down would retry
        // 0 forever, and fits needs a count of at least 1.
        const size_t middle = (low + high + 1) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    // With no cut that fits, the ellipsis is returned even when it is wider than width.
    if (low == 0) return ellipsis;
    return text.left(cuts[low - 1]) + ellipsis;
}

OneLineLabel::OneLineLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize OneLineLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

QString OneLineLabel::shownText() const {
    return elideAtGrapheme(text(), fontMetrics(), contentsRect().width());
}

void OneLineLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace dravik
