#pragma once

#include <QPlainTextEdit>
#include <functional>

namespace dravik {

// A text field that grows with its text between `minimumLines` and `maximumLines` lines, then scrolls.
// Return calls onSubmit, Alt+Return (or Shift+Return) inserts a line break, Escape calls onExit.
// Main thread.
//
//   auto* field = new GrowingTextEdit(1, 5);
//   field->onSubmit = [run] { run->launch(...); };
//   connect(field, &QPlainTextEdit::textChanged, ...) to write the run's property.
class GrowingTextEdit : public QPlainTextEdit {
  public:
    GrowingTextEdit(int minimumLines = 1, int maximumLines = 5, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // Replaces the text unless it is already that (keeps the cursor while the presenter types).
    void setText(const QString& text);
    int visibleLines() const;

    std::function<void()> onSubmit;
    std::function<void()> onExit;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    int heightForLines(int lines) const;
    void fitHeight();

    int minimumLines_;
    int maximumLines_;
};

} // namespace dravik
