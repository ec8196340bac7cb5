#pragma once

#include "Dravik/Model/Pages/MacCardLines.h"
#include "Dravik/UI/Visual/Card.h"

class QLabel;

namespace dravik {

// The home page's machine card: on the left what this machine is and has to offer, on the right the
// model chosen for each role and why. It only draws what `macCardLines` worked out. Main thread.
class MacCard : public Card {
  public:
    explicit MacCard(MacCardContent content, QWidget* parent = nullptr);

    void setContent(MacCardContent content);
    const MacCardContent& lines() const { return content_; }

  private:
    QWidget* build();

    MacCardContent content_;
    bool built_ = false;
};

} // namespace dravik
