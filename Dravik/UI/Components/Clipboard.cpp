/*
 * Replaces the clipboard's contents with one text, stored as UTF-8 bytes under a single MIME type;
 * without a clipboard nothing happens.
 */
#include "Dravik/UI/Components/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace dravik {

void copyPlainText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), text.toUtf8());
    // The clipboard takes the data.
    clipboard->setMimeData(data);
}

} // namespace dravik
