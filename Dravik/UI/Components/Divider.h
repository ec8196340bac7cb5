#pragma once

#include <QFrame>

namespace dravik {

// A one-pixel line in the separator colour between a screen's columns (Qt::Vertical) or sections
// (Qt::Horizontal). Main thread.
QFrame* divider(Qt::Orientation orientation, QWidget* parent = nullptr);

} // namespace dravik
