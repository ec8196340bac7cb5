#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace dravik {

// The full-window warning that the update server offers an older build than the one installed: both
// builds and a button to go on, white on red. Object name "update.regressed". Main thread.
class UpdateRegressedView : public QWidget {
  public:
    UpdateRegressedView(QString installed, QString server, std::function<void()> onContinue,
                        QWidget* parent = nullptr);

    QString installedText() const;
    QString serverText() const;
    QPushButton* continueButton() const { return continue_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* installed_;
    QLabel* server_;
    QPushButton* continue_;
};

} // namespace dravik
