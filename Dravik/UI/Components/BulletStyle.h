#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string_view>

class QWidget;

namespace dravik {

// The label style of list items: a tiny symbol in the secondary colour, raised a little, 6 points before
// the title, the two aligned on the title's first baseline. Main thread.
namespace BulletStyle {

inline constexpr int iconSize = 5;
inline constexpr int spacing = 6;
inline constexpr int raise = 3;

// A label of `symbol` and `title` drawn in this style; the title wraps.
QWidget* label(const QString& title, std::string_view symbol, const QFont& titleFont,
               const QColor& titleColor, QWidget* parent = nullptr);

} // namespace BulletStyle

} // namespace dravik
