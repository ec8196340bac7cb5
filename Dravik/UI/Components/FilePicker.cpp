#include "Dravik/UI/Components/FilePicker.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace dravik {

namespace {

// Qt's own dialog in folder mode takes a folder only; files and folders chosen together are taken as they
// are, as long as each one exists.
class MixedFileDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.isEmpty()) return;
        for (const QString& file : chosen) {
            if (!QFileInfo::exists(file)) return;
        }
        done(QDialog::Accepted);
    }
};

} // namespace

FilePicker& FilePicker::shared() {
    static DialogFilePicker picker;
    return picker;
}

void DialogFilePicker::pick(QWidget* parent, const Request& request, Done done) {
    QFileDialog* dialog = request.folders && request.files ? new MixedFileDialog(parent, request.title)
                                                           : new QFileDialog(parent, request.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.nameFilters.isEmpty()) dialog->setNameFilters(request.nameFilters);
    // Qt's own dialog speaks English by default ("Choose", "Cancel").
    dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    dialog->setLabelText(QFileDialog::Reject, "취소");
    if (request.folders) {
        // The platform dialogs pick either files or folders; Qt's own dialog in folder mode, with files
        // shown and several rows selectable, gives both.
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setOption(QFileDialog::ShowDirsOnly, !request.files);
        if (request.multiple) {
            for (auto* view : dialog->findChildren<QAbstractItemView*>())
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    } else {
        dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        std::vector<std::filesystem::path> chosen;
        if (result == QDialog::Accepted) {
            for (const QString& file : dialog->selectedFiles())
                chosen.emplace_back(file.toStdString());
        }
        if (done) done(std::move(chosen));
    });
    dialog->open();
}

void RecordingFilePicker::pick(QWidget*, const Request& request, Done done) {
    requests_.push_back(request);
    std::vector<std::filesystem::path> chosen;
    if (!answers_.empty()) {
        chosen = std::move(answers_.front());
        answers_.erase(answers_.begin());
    }
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [done = std::move(done), chosen = std::move(chosen)]() mutable {
                           if (done) done(std::move(chosen));
                       });
}

} // namespace dravik
