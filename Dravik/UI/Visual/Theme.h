#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string_view>

#include "Dravik/Model/Visual/SymbolNames.h"

class QApplication;

namespace dravik {

// The design's text styles; sizes are points, drawn as pixels.
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, caption, caption2 };

// The application's fonts and its fixed light palette. Main thread (fonts need the application).
namespace Theme {

inline constexpr const char* fontFamily = "Noto Sans CJK KR";
// Code in model text.
inline constexpr const char* monospaceFontFamily = "Noto Sans Mono CJK KR";

// Installs the font, the palette and the icon theme on the application.
void apply(QApplication& application);

int pixelSize(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);

QColor color(SystemColor color);
QColor windowBackground();
// The secondary level of the window's background: cards and chips' grounds.
QColor secondaryBackground();
QColor label();
QColor secondaryLabel();
QColor tertiaryLabel();
QColor quaternaryLabel();
QColor separator();
QColor accent();
// The translucent fill of bars (toolbars, the demo window's control bar) over what lies beneath.
QColor barMaterial();
// `text` (a package's tint, a system colour) darkened as far as it must be to read on `background`: 4.5:1,
// or 3:1 for large text.
QColor readable(const QColor& text, const QColor& background = windowBackground(), bool large = false);
// The colour to write text in: `text` as far darkened as it must be to read at 4.5:1 on the design's light
// grounds — the window, cards and the pale ground of its own tint (cards and chips of one colour). Text
// lighter than those grounds is meant for a dark one and keeps its colour.
QColor textColor(const QColor& text);
// A filled ground under white text (prominent buttons, the chosen segment): `ground` darkened as far as it
// must be for white to read on it at 4.5:1.
QColor groundUnderWhite(const QColor& ground);

} // namespace Theme

// A package's colour from its catalog name: seven names, exact and case-sensitive; any other the accent.
QColor tintColor(std::string_view named);
// Whether `named` is one of those seven names rather than falling back to the accent.
bool isTintName(std::string_view named);

} // namespace dravik
