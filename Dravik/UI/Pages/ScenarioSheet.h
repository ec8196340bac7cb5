#pragma once

#include <QColor>
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "Dravik/Model/Pages/PackageLook.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "QuarnSupport/Subscription.h"
#include "VelCore/Catalog/Scenario.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dravik {

class Card;

class PrepareHost;
class ReadinessChip;

// The window-modal sheet of one scenario: what it is and shows, its steps, what this machine needs for it
// with each resource's state, and "닫기" with "시연" when it is ready or "준비" otherwise. It keeps no state:
// it follows the session and its preparer while open. Window title: the scenario's title. Main thread.
class ScenarioSheet : public QDialog {
  public:
    static constexpr int sheetWidth = 760;

    struct Actions {
        // The scenario's readiness now.
        std::function<vel::ScenarioReadiness(const vel::Scenario&)> readiness;
        // "준비": hands over to preparation; the page closes this sheet first.
        std::function<void()> onPrepare;
        // Opens the scenario's demo window, after the sheet has closed.
        std::function<void(const std::string& scenarioID)> openDemo;
    };

    // `host` outlives the sheet.
    ScenarioSheet(PrepareHost& host, vel::Scenario scenario, QColor tint, Actions actions,
                  QWidget* parent = nullptr);
    ~ScenarioSheet() override;

    // Draws the readiness, the needs and the buttons again from the session and its preparer.
    void redraw();

    const vel::Scenario& scenario() const { return scenario_; }
    const vel::ScenarioReadiness& readiness() const { return readiness_; }
    // What each requirement row shows now; empty without a session.
    const std::vector<RequirementLook>& requirementRows() const { return rows_; }
    // Null without a session.
    Card* needsCard() const { return needs_; }
    QPushButton* closeButton() const { return close_; }
    // "시연" or "준비", whichever is offered.
    QPushButton* actionButton() const { return action_; }
    bool offersDemo() const { return offersDemo_; }

  private:
    void followSession();
    void redrawNeeds();

    PrepareHost& host_;
    vel::Scenario scenario_;
    QColor tint_;
    Actions actions_;
    vel::ScenarioReadiness readiness_;
    std::vector<RequirementLook> rows_;
    bool offersDemo_ = false;
    bool redrawPosted_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    quarn::Subscription sessionWatch_;
    quarn::Subscription statusesWatch_;

    QVBoxLayout* column_;
    ReadinessChip* chip_;
    Card* needs_ = nullptr;
    QWidget* needsRows_ = nullptr;
    PageButton* close_;
    PageButton* action_;
};

} // namespace dravik
