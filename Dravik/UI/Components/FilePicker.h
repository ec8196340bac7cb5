#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <vector>

class QWidget;

namespace dravik {

// Asks the presenter for files and folders. Screens take a FilePicker& (FilePicker::shared() in the
// application) so tests can hand them a RecordingFilePicker. Main thread.
class FilePicker {
  public:
    struct Request {
        QString title;
        bool files = true;
        bool folders = false;
        bool multiple = true;
        // Name patterns for files ("문서 (*.pdf *.txt)"); empty: any file.
        QStringList nameFilters;
        // The confirming button's text.
        QString acceptLabel = "선택";
        bool operator==(const Request&) const = default;
    };
    using Done = std::function<void(std::vector<std::filesystem::path> chosen)>;

    virtual ~FilePicker() = default;
    // Shows the question and calls `done` with what was chosen (empty when cancelled), later, on the main
    // thread; never before it returns.
    virtual void pick(QWidget* parent, const Request& request, Done done) = 0;

    // The application's picker: the desktop's file dialog.
    static FilePicker& shared();
};

// The file dialog: files, folders or both (Qt's own dialog then, which can select both at once).
class DialogFilePicker : public FilePicker {
  public:
    void pick(QWidget* parent, const Request& request, Done done) override;
};

// A picker for tests: records each request and answers it with the next prepared answer (nothing when none
// is left), on the next turn of the event loop, as a dialog would.
class RecordingFilePicker : public FilePicker {
  public:
    void pick(QWidget* parent, const Request& request, Done done) override;

    void answer(std::vector<std::filesystem::path> chosen) { answers_.push_back(std::move(chosen)); }
    const std::vector<Request>& requests() const { return requests_; }

  private:
    std::vector<Request> requests_;
    std::vector<std::vector<std::filesystem::path>> answers_;
};

} // namespace dravik
