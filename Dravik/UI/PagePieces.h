#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <string>

class QPushButton;

namespace dravik {

// The tint's gradient: the tint at the top leading corner to 20 % darker at the bottom trailing one.
QColor gradientEnd(const QColor& tint);

// A symbol in white centred on a rounded square filled with the tint's gradient: a package's icon.
class IconTile : public QWidget {
  public:
    IconTile(std::string symbol, QColor tint, int side, double cornerRadius, int symbolSize,
             QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side_, side_}; }
    const std::string& symbol() const { return symbol_; }
    const QColor& tint() const { return tint_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string symbol_;
    QColor tint_;
    int side_;
    double cornerRadius_;
    int symbolSize_;
};

// Wrapped plain text of at most `maxLines` lines; what does not fit ends in "…". It grows to the height its
// lines need rather than being squeezed.
class ClampedText : public QWidget {
  public:
    ClampedText(QString text, QFont font, QColor color, int maxLines, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    int maxLines() const { return maxLines_; }
    // The lines drawn at `width`, the last one elided when the text is longer.
    QStringList lines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QFont font_;
    QColor color_;
    int maxLines_;
};

// A bordered prominent button: filled with the tint, white text; large when `large`.
void makeProminent(QPushButton* button, const QColor& tint, bool large = true);
// A bordered button of the platform's kind, large when `large`.
void makeBordered(QPushButton* button, bool large = true);
// A borderless button: its text in the accent colour, no chrome.
void makeBorderless(QPushButton* button);

} // namespace dravik
