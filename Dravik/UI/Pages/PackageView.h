#pragma once

#include <QColor>
#include <QPointer>
#include <QScrollArea>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/Model/Pages/PackageLook.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Pages/PageServices.h"
#include "Dravik/UI/Prepare/PrepareSheet.h"
#include "Dravik/UI/Pages/ScenarioSheet.h"
#include "QuarnSupport/Subscription.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Catalog/VelPackage.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dravik {

class AppModel;
class AppModelPrepareHost;

class ScenarioCard;
class SymbolLabel;
class Workspace;

// One package's page: its icon, title, pitch and principles with the buttons that prepare the package and
// start a show, its worries and promises, the case it is based on, and a card per scenario. The scenario
// sheet and the preparation sheet are window-modal dialogs the page owns. Without a session, or for a
// package the catalog does not have, the page says "패키지를 찾지 못했어요" and nothing else. Main thread;
// the model outlives it.
class PackageView : public QScrollArea {
  public:
    PackageView(AppModel& model, std::string packageID, PageServices services = {},
                QWidget* parent = nullptr);
    ~PackageView() override;

    const std::string& packageID() const { return packageID_; }
    // Whether the page shows the package (false: the not-found view).
    bool found() const { return package_.has_value(); }
    const std::vector<ScenarioCard*>& cards() const { return cards_; }
    // The lines of "이 컴퓨터가 하는 것", in promise order.
    const std::vector<SymbolLabel*>& promiseLines() const { return promises_; }
    QPushButton* prepareButton() const { return prepareAll_; }
    QPushButton* demoButton() const { return demo_; }
    // The source card's link; null without one.
    QLabel* sourceLink() const { return link_; }
    // The open sheets; null when none is open.
    ScenarioSheet* detailsSheet() const { return details_; }
    PrepareSheet* preparingSheet() const { return preparing_; }

    // The page's state changes: the scenario sheet of a scenario, the preparation sheet of a list.
    void showDetails(const vel::Scenario& scenario);
    void showPreparing(std::vector<vel::Scenario> scenarios);
    // "시연 모드": the ready scenarios become the show queue and the first one's window opens.
    void startShow();
    // The package's buttons as the scenarios' readiness now stands.
    PackageActions currentActions() const;
    // The launch option "details", once per process; runs when the page first appears.
    void applyDetailsOption();
    // Reads every scenario's readiness again.
    void redrawReadiness();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    QWidget* header(QWidget* parent);
    QWidget* concerns(QWidget* parent);
    QWidget* source(const vel::VelPackage::Source& source, QWidget* parent);

    AppModel& model_;
    std::string packageID_;
    PageServices services_;
    std::unique_ptr<Workspace> ownedWorkspace_;
    std::shared_ptr<AppModelPrepareHost> host_;
    std::optional<vel::VelPackage> package_;
    std::vector<vel::Scenario> scenarios_;
    QColor tint_;
    bool appeared_ = false;

    quarn::Subscription statusesWatch_;
    std::vector<ScenarioCard*> cards_;
    std::vector<SymbolLabel*> promises_;
    PageButton* prepareAll_ = nullptr;
    PageButton* demo_ = nullptr;
    QLabel* link_ = nullptr;
    QPointer<ScenarioSheet> details_;
    QPointer<PrepareSheet> preparing_;
};

} // namespace dravik
