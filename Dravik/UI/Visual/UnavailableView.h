#pragma once

#include <QWidget>
#include <string>

class QLabel;

namespace dravik {

// Says that there is nothing to show here and why: a large symbol, a title and a description, centred
// in the space it is given.
class UnavailableView : public QWidget {
  public:
    UnavailableView(QString title, std::string symbol, QString description = {}, QWidget* parent = nullptr);

    QString title() const;
    QString description() const;

  private:
    QLabel* title_;
    QLabel* description_;
};

} // namespace dravik
