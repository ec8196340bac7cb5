#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "Dravik/UI/Pages/PagePieces.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Prepare/ScenarioReadiness.h"

class QLabel;
class QPushButton;

namespace dravik {

class ReadinessChip;

// The card of one scenario on the package page: its flow, number, title and subtitle, up to three feature
// chips, its readiness and the buttons "자세히" and, by readiness, "시연" or "준비". It calls only its three
// actions; a double click anywhere no button takes opens it. Main thread.
class ScenarioCard : public QWidget {
  public:
    struct Actions {
        std::function<void()> onOpen;
        std::function<void()> onPrepare;
        std::function<void()> onDemo;
    };

    ScenarioCard(vel::Scenario scenario, std::optional<long long> index, QColor tint,
                 const vel::ScenarioReadiness& readiness, Actions actions, QWidget* parent = nullptr);

    void setReadiness(const vel::ScenarioReadiness& readiness);

    const vel::Scenario& scenario() const { return scenario_; }
    const vel::ScenarioReadiness& readiness() const { return readiness_; }
    ReadinessChip* chip() const { return chip_; }
    // Null when the card carries no number.
    QLabel* number() const { return number_; }
    QPushButton* openButton() const { return open_; }
    // Null for a blocked scenario.
    QPushButton* lastButton() const;
    std::vector<QLabel*> chips() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    vel::Scenario scenario_;
    QColor tint_;
    vel::ScenarioReadiness readiness_;
    Actions actions_;
    QLabel* number_ = nullptr;
    ReadinessChip* chip_;
    PageButton* open_;
    PageButton* last_;
    QWidget* chipRow_;
};

} // namespace dravik
