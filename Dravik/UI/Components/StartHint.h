#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <string>

class QLabel;

namespace dravik {

// What an empty flow screen shows before its first step: a large symbol over a sentence, centred in all
// the space it is given. Main thread.
class StartHint : public QWidget {
  public:
    StartHint(std::string icon, QString text, QColor tint, QWidget* parent = nullptr);

    const std::string& icon() const { return icon_; }
    QString text() const;
    // What the screen says in the hint's place now (a failed step in place of the start), with its symbol.
    void setMessage(const std::string& icon, const QString& text);

    static constexpr int symbolSize = 54;
    static constexpr double symbolOpacity = 0.7;
    static constexpr int spacing = 12;
    static constexpr int margin = 40;

  private:
    void drawSymbol();

    std::string icon_;
    QColor tint_;
    QLabel* symbol_;
    QLabel* text_;
};

} // namespace dravik
