#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "QuarnSupport/Observable.h"

class QLabel;

namespace dravik {

// The yellow banner across the top of the main window while the saved state has something to say (a
// spoiled state file moved aside, a state that could not be saved): the one message of AppModel's
// `stateNotice`. Empty and without height otherwise; object name "state.notice" only while it shows. Main
// thread; the observable must outlive it.
class StateBanner : public QWidget {
  public:
    explicit StateBanner(const quarn::Observable<std::optional<std::string>>& notice,
                         QWidget* parent = nullptr);

    // Shows `text`, or hides the banner.
    void present(const std::optional<std::string>& text);
    QString text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* text_;
};

} // namespace dravik
