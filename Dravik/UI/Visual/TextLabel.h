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
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A plain-text label in one of the design's text styles and a colour.
inline QLabel* textLabel(const QString& text, TextStyle style, const QColor& color,
                         QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr) {
    return textLabel(text, Theme::font(style, weight), color, parent);
}

inline QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace dravik
