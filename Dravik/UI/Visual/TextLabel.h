#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

// A plain-text label in a font and a colour.
inline QLabel* textLabel(const QString& text, const QFont& font, const QColor& color,
                         QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::textColor(color));
    label->setPalette(palette);
    return label;
}

// A plain-text label in one of the design's text styles and a colour.
inline QLabel* textLabel(const QString& text, TextStyle style, const QColor& color,
                         QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr) {
    return textLabel(text, Theme::font(style, weight), color, parent);
}

// Writes `widget`'s text in `color`, darkened as far as it must be to read (`Theme::textColor`).
inline void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Theme::textColor(color));
    widget->setPalette(palette);
}

inline QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace dravik
