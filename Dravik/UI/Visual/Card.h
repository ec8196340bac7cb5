#pragma once

#include <QFrame>

class QVBoxLayout;

namespace dravik {

// A rounded container for a piece of content: inset by `padding` on all sides, as wide as it is offered
// with the content at the leading edge, on the secondary background with a faint border.
class Card : public QFrame {
  public:
    explicit Card(int padding, QWidget* content = nullptr, QWidget* parent = nullptr);

    // Replaces the content; the card owns it.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    int padding() const { return padding_; }

    static constexpr double cornerRadius = 14;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int padding_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
};

// The card's ground and border, for pieces drawn like a card.
void paintCardFrame(QWidget* widget, double cornerRadius);

} // namespace dravik
