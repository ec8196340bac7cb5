#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace dravik {

class Spinner;

// The card shown while a language model writes: a large spinner in the tint, the title "engine · task"
// (title 3, semibold) and one line of detail in the secondary colour, on a rounded rectangle (radius 14)
// filled with the tint at 8 % and outlined with the tint at 25 %. Shows its fields, nothing else.
// Main thread.
class WritingCard : public QWidget {
  public:
    WritingCard(const QString& engine, const QString& task, const QString& detail, QColor tint,
                QWidget* parent = nullptr);

    void setContent(const QString& engine, const QString& task, const QString& detail);
    QString title() const;
    QString detail() const;
    Spinner* spinner() const { return spinner_; }

    static constexpr int inset = 18;
    static constexpr int spacing = 16;
    static constexpr double cornerRadius = 14;
    static constexpr int spinnerSize = 32;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tint_;
    Spinner* spinner_;
    QLabel* title_;
    QLabel* detail_;
};

} // namespace dravik
