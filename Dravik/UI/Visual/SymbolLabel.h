#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;

namespace dravik {

// A symbol before a line of text, as the design's labels draw them. Without a symbol, the text alone.
class SymbolLabel : public QWidget {
  public:
    SymbolLabel(QString text, std::optional<std::string> symbol, QFont font, QColor textColor,
                QColor symbolColor, QWidget* parent = nullptr);

    void setText(const QString& text);
    // Wraps the text at the whole width the label is given, the symbol beside its first line.
    void setWrapping();
    void setSymbol(std::optional<std::string> symbol);
    void setColors(const QColor& textColor, const QColor& symbolColor);
    QString text() const;
    QLabel* textLabel() const { return text_; }
    // Null without a symbol.
    QLabel* iconLabel() const { return icon_; }

  private:
    void refreshIcon();

    QLabel* icon_;
    QLabel* text_;
    QHBoxLayout* row_;
    std::optional<std::string> symbol_;
    QColor symbolColor_;
};

// A section heading: the text in the headline font and, when given, a symbol in the secondary style.
class SectionTitle : public SymbolLabel {
  public:
    explicit SectionTitle(QString text, std::optional<std::string> symbol = std::nullopt,
                          QWidget* parent = nullptr);
};

} // namespace dravik
