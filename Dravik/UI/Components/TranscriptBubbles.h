#pragma once

#include <QColor>
#include <QScrollArea>
#include <QString>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QuarnAI/Speech/LiveTranscript.h"

class QPropertyAnimation;
class QVBoxLayout;

namespace dravik {

// One speech bubble with its speaker label above it, on the right or the left side of the row, painted.
// A partial bubble has grey text and a dashed border. Main thread.
class TranscriptBubbleRow : public QWidget {
  public:
    explicit TranscriptBubbleRow(QWidget* parent = nullptr);

    void setLook(QString text, QString label, bool onRight, bool isFinal, QColor tint);

    const QString& text() const { return text_; }
    const QString& label() const { return label_; }
    bool onRight() const { return onRight_; }
    bool isFinal() const { return final_; }
    QColor labelColor() const;
    QColor textColor() const;
    QColor bubbleColor() const;
    // The bubble within the row, for a row `width` wide.
    QRectF bubbleRect(int width) const;

    static constexpr int sideGap = 80;
    static constexpr int labelSpacing = 3;
    static constexpr int textSize = 21;
    static constexpr int horizontalPadding = 14;
    static constexpr int verticalPadding = 10;
    static constexpr double cornerRadius = 14;
    static constexpr double dash = 4;
    static constexpr double dashGap = 3;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QSizeF measuredText(int width) const;
    int labelHeight() const;

    QString text_;
    QString label_;
    bool onRight_ = false;
    bool final_ = true;
    QColor tint_;
    // The last measured width and text size: layouts ask again and again for one width.
    mutable int measuredWidth_ = -1;
    mutable QSizeF measured_;
    // The text's width on one line, or -1 until measured.
    mutable double naturalWidth_ = -1;
};

// A live transcript as chat bubbles in a vertical scroll area: the final lines (one row per line id),
// then each channel's partial text in order of appearance (one row per channel). Channel 1 speaks on the
// right unless `mono`; every other channel on the left in the tint. Each change of the transcript scrolls
// to the end in 0.2 s; the first appearance does not. Rows are kept and reused while their content changes.
// Main thread.
class TranscriptBubbles : public QScrollArea {
  public:
    TranscriptBubbles(quarn::LiveTranscript transcript, std::map<int, std::string> labels, QColor tint,
                      bool mono, QWidget* parent = nullptr);

    void setTranscript(quarn::LiveTranscript transcript);
    const quarn::LiveTranscript& transcript() const { return transcript_; }
    void setLabels(std::map<int, std::string> labels);
    void setTint(QColor tint);
    void setMono(bool mono);

    // The bubble rows top to bottom.
    std::vector<TranscriptBubbleRow*> rows() const;
    // The scroll to the end.
    QPropertyAnimation* scrollAnimation() const { return scroll_; }

    static constexpr int margin = 18;
    static constexpr int rowSpacing = 10;
    static constexpr int scrollMilliseconds = 200;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // A row's identity: a final line's id, or a partial text's channel.
    using RowKey = std::pair<bool, std::string>;

    void refresh();
    void scrollToEnd();

    quarn::LiveTranscript transcript_;
    std::map<int, std::string> labels_;
    QColor tint_;
    bool mono_;
    bool appeared_ = false;

    QWidget* content_;
    QVBoxLayout* column_;
    QWidget* endMarker_;
    std::map<RowKey, TranscriptBubbleRow*> rows_;
    std::vector<RowKey> order_;
    QPropertyAnimation* scroll_;
};

} // namespace dravik
