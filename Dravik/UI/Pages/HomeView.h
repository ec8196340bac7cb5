#pragma once

#include <QScrollArea>
#include <vector>

#include "Dravik/Model/Pages/MacCardLines.h"
#include "QuarnSupport/Subscription.h"

class QPushButton;
class QVBoxLayout;

namespace dravik {

class AppModel;
class MacCard;
class PackageCard;

// The home page "홈": two lines about the application, the machine card and a card per package of the
// catalog, the last two only with a session; its header button "다시 확인" measures the machine again. It
// keeps no state: everything follows the model. Main thread; the model outlives it.
class HomeView : public QScrollArea {
  public:
    explicit HomeView(AppModel& model, QWidget* parent = nullptr);

    // The machine card's content for the model's session now; none without one.
    static std::optional<MacCardContent> macCardContent(const AppModel& model);

    QPushButton* refreshButton() const { return refresh_; }
    MacCard* macCard() const { return macCard_; }
    const std::vector<PackageCard*>& cards() const { return cards_; }
    // Reads every card's readiness count again.
    void redrawCounts();

  private:
    void build();
    void redrawMacCard();

    AppModel& model_;
    QWidget* page_;
    QVBoxLayout* column_;
    QPushButton* refresh_;
    QWidget* sessionBlock_ = nullptr;
    QWidget* grid_ = nullptr;
    MacCard* macCard_ = nullptr;
    std::vector<PackageCard*> cards_;
    quarn::Subscription statusesWatch_;
};

} // namespace dravik
