#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

namespace dravik {

// A small capsule label: an optional symbol and one line of text in the caption font. Filled: a solid
// capsule of the tint with white content; else content in the tint on a faint capsule of it.
class Pill : public QWidget {
  public:
    Pill(QString text, std::optional<std::string> symbol, QColor tint, bool filled,
         QWidget* parent = nullptr);

    void setLook(QString text, std::optional<std::string> symbol, QColor tint, bool filled);

    const QString& text() const { return text_; }
    const std::optional<std::string>& symbol() const { return symbol_; }
    const QColor& tint() const { return tint_; }
    bool filled() const { return filled_; }

    // The colour the text and symbol are drawn in: white on a filled pill, else the tint, darkened where
    // needed until it reads on the pill's pale ground over `background` (4.5:1; a yellow tint alone reads
    // at 1.3:1).
    QColor ink(const QColor& background) const;
    // The pill's ground over `background`.
    QColor ground(const QColor& background) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    std::optional<std::string> symbol_;
    QColor tint_;
    bool filled_ = false;
};

} // namespace dravik
