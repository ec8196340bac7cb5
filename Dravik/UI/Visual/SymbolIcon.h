#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string>
#include <string_view>

class QWidget;

namespace dravik {

// The design's symbol names ("checkmark.circle.fill") drawn here: a freedesktop icon of the installed
// theme, else one of our own drawings, else a neutral glyph. Every symbol is drawn in one colour, so a
// tint can recolour it. Main thread.
namespace SymbolIcon {

enum class Source { theme, bundled, fallback };

// Whether `name` is a symbol of this build's own list (catalog content may name only these); any thread.
bool isKnown(std::string_view name);
// Where `name` is drawn from on this machine.
Source source(std::string_view name);
// The freedesktop icon name that `name` maps to, or empty.
std::string_view themeName(std::string_view name);

// The symbol `size` pixels square in `color`.
QPixmap pixmap(std::string_view name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon icon(std::string_view name, int size, const QColor& color);

// Widgets that show a symbol keep its design name in the property "symbol".
void markSymbol(QWidget* widget, std::string_view name);

// The symbol name of a pixmap or icon (by its cache key) that was drawn as the neutral placeholder, or
// empty; the screen check finds placeholders on widgets that keep no name.
std::string placeholderDrawnAs(qint64 cacheKey);

} // namespace SymbolIcon

// The application's icon, drawn at any size.
QIcon appIcon();
QPixmap appIconPixmap(int size);

} // namespace dravik
