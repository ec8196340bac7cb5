/*
 * Gives one path per URL of a drop: a file, a web address and another file make three entries, the
 * middle one empty.
 */
#include "Dravik/UI/Components/DroppedFiles.h"

#include <QMimeData>
#include <QUrl>

namespace dravik {

std::vector<std::filesystem::path> droppedFiles(const QMimeData* data) {
    std::vector<std::filesystem::path> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        files.push_back(url.isLocalFile() ? std::filesystem::path(url.toLocalFile().toStdString())
                                          : std::filesystem::path());
    return files;
}

} // namespace dravik
