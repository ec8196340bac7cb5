#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

namespace ota {
struct UpdateBand;
}

class QLabel;

namespace dravik {

// One coloured band along the top of the main window: an optional spinner, a sentence of at most two
// lines, an optional download link and a control at the trailing end, on the tint at 15 % opacity.
// Object name "update.band". Main thread.
class UpdateBand : public QWidget {
  public:
    UpdateBand(QString text, QColor tint, bool spinner, std::optional<QUrl> link, QWidget* trailing,
               QWidget* parent = nullptr);

    // The band the checker describes for its state; `onRestart` is the action of its restart button.
    static UpdateBand* make(const ota::UpdateBand& band, std::function<void()> onRestart,
                            QWidget* parent = nullptr);

    QString text() const;
    const QColor& tint() const { return tint_; }
    bool hasSpinner() const { return spinner_ != nullptr; }
    const std::optional<QUrl>& link() const { return link_; }
    // Null when the band has no link.
    QLabel* linkLabel() const { return linkLabel_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tint_;
    QLabel* text_;
    QWidget* spinner_ = nullptr;
    std::optional<QUrl> link_;
    QLabel* linkLabel_ = nullptr;
};

} // namespace dravik
