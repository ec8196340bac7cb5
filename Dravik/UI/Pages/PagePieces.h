#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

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
    // Layouts ask for the same width many times over.
    mutable int cachedWidth_ = -1;
    mutable QStringList cachedLines_;
};

// A button drawn by the page itself (no style sheet, so a page of cards builds fast): bordered prominent
// (filled with the tint, white content), bordered, or borderless (text in the accent colour). An optional
// symbol goes before the text; large buttons are taller.
class PageButton : public QPushButton {
  public:
    enum class Style { prominent, bordered, borderless };

    PageButton(QString text, Style style, QColor tint, bool large, QWidget* parent = nullptr);

    void setLook(Style style, std::optional<std::string> symbol);
    Style style() const { return style_; }
    const std::optional<std::string>& symbol() const { return symbol_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QFont buttonFont() const;
    int iconSize() const;

    Style style_;
    QColor tint_;
    bool large_;
    std::optional<std::string> symbol_;
};

} // namespace dravik
