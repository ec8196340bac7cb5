#pragma once

#include <QString>

namespace dravik {

// Copy buttons: clears the clipboard and writes `text` as text/plain alone (no rich text, no other
// formats). Reports nothing. Main thread.
void copyPlainText(const QString& text);

} // namespace dravik
