/*
 * Fits the height of a plain text edit to its wrapped text. Text changes, document layout changes
 * and resizes all end in fitHeight(), which counts rows with visibleLines(), turns them into
 * pixels with heightForLines() and fixes the widget at that height; sizeHint() uses the same
 * arithmetic. Return and Escape are taken out of normal editing and handed to the owner's
 * callbacks.
 */
#include "Dravik/UI/Components/GrowingTextEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

// Swapped or non-positive limits still give the ordered range std::clamp needs: (3, 1) becomes 3
// to 3 and (0, 0) becomes 1 to 1.
GrowingTextEdit::GrowingTextEdit(int minimumLines, int maximumLines, QWidget* parent)
    : QPlainTextEdit(parent), minimumLines_(std::max(1, minimumLines)),
      maximumLines_(std::max(std::max(1, minimumLines), maximumLines)) {
    setFont(Theme::font(TextStyle::body));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitHeight(); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF&) { fitHeight(); });
    fitHeight();
}

void GrowingTextEdit::setText(const QString& text) {
    // Setting equal text again would also drop the undo history and emit textChanged.
    if (toPlainText() == text) return;
    setPlainText(text);
    moveCursor(QTextCursor::End);
}

int GrowingTextEdit::visibleLines() const {
    // Wrapped here at the viewport's width: the edit lays its blocks out lazily, so the line counts it holds
    // may still be those of an earlier width or none at all right after the text was set.
    const qreal width = viewport()->width() - 2 * document()->documentMargin();
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(wordWrapMode());
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Without a usable width nothing can be wrapped, so each paragraph counts as one line.
        if (width <= 0) {
            ++lines;
            continue;
        }
        QTextLayout layout(block.text(), font());
        layout.setTextOption(option);
        layout.beginLayout();
        int count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        lines += std::max(1, count);
    }
    return std::clamp(lines, minimumLines_, maximumLines_);
}

void GrowingTextEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

// For 3 lines of 20 pixels, a document margin of 4 and no frame or other margins, this gives 60 +
// 8 = 68.
int GrowingTextEdit::heightForLines(int lines) const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return lines * metrics.lineSpacing() + static_cast<int>(std::ceil(2 * document()->documentMargin())) +
           margins.top() + margins.bottom() + 2 * frameWidth();
}

void GrowingTextEdit::fitHeight() {
    const int height = heightForLines(visibleLines());
    // Fixing the height can trigger resizeEvent() and so this method again; the comparison ends
    // that, since the second pass finds the height already set.
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
        updateGeometry();
    }
}

QSize GrowingTextEdit::sizeHint() const {
    return {QPlainTextEdit::sizeHint().width(), heightForLines(visibleLines())};
}

QSize GrowingTextEdit::minimumSizeHint() const {
    return {QPlainTextEdit::minimumSizeHint().width(), heightForLines(minimumLines_)};
}

void GrowingTextEdit::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn) {
        if (event->modifiers() & (Qt::AltModifier | Qt::ShiftModifier)) {
            insertPlainText(QStringLiteral("\n"));
        } else if (onSubmit) {
            onSubmit();
        }
        // Accepted even without a callback, so plain Return adds no line break and does not travel
        // on to the parent widget.
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (onExit) onExit();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

} // namespace dravik
