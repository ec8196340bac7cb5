#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTextBrowser>
#include <string>
#include <vector>

#include "Dravik/Model/Components/StreamLines.h"

class QTimer;

namespace dravik {

// Model text that may still be growing, drawn line by line: headings, rules, bullets, plain lines and
// gaps with their inline Markdown, read-only and selectable, as tall as its text. While the text streams
// in it is drawn again at most 30 times a second; only the lines from the first changed one on are
// rebuilt, and the selection and scroll position are kept. Main thread.
class StreamText : public QTextBrowser {
  public:
    StreamText(std::string text, int size, QString placeholder, QWidget* parent = nullptr);

    // The text so far; drawn now, or within the next thirtieth of a second when it was drawn just before.
    void setText(std::string text);
    const std::string& text() const { return text_; }
    // The body text's point size.
    int pointSize() const { return size_; }
    // Draws the whole text again at another body size.
    void setPointSize(int size);
    const QString& placeholder() const { return placeholder_; }
    // Another text for while there is none; drawn at once when it shows.
    void setPlaceholder(QString placeholder);

    // Draws a text still waiting for its turn at once.
    void flush();
    bool isPending() const;
    // What is drawn: the lines of the text (none while the placeholder shows).
    const std::vector<StreamLine>& lines() const { return lines_; }
    // No text yet, or none with anything a reader sees.
    bool showsPlaceholder() const { return placeholderShown_; }
    int renderCount() const { return renderCount_; }

    static constexpr int minimumRenderIntervalMs = 1000 / 30 + 1;
    static constexpr int lineSpacing = 6;
    static constexpr int headingExtraSize = 3;
    static constexpr int headingSpaceAbove = 4;
    static constexpr int ruleSpace = 6;
    static constexpr int gapHeight = 4;
    static constexpr int bulletSpacing = 8;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void redraw();
    void rebuildFrom(size_t first, const std::vector<StreamLine>& lines);
    void showPlaceholder();
    int documentHeight(const QTextDocument& document) const;

    std::string text_;
    int size_;
    QString placeholder_;
    std::string shownText_;
    bool placeholderShown_ = true;
    std::vector<StreamLine> lines_;
    bool drawn_ = false;
    QElapsedTimer lastRender_;
    QTimer* pending_;
    int renderCount_ = 0;
};

} // namespace dravik
