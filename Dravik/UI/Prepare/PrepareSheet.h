#pragma once

#include <QColor>
#include <QDialog>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/Model/Prepare/PrepareSheetLook.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Subscription.h"
#include "VelCore/Catalog/Scenario.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace dravik {

class AppActivation;
class LanguagePackInstaller;
class PrepareHost;
class ResourceRow;
class Spinner;
class SymbolLabel;
class Workspace;

// What the preparation sheet needs besides the application model; each must outlive the sheet.
struct PrepareSheetServices {
    // Fetches translation languages; the system's when empty.
    std::shared_ptr<LanguagePackInstaller> languages{};
    // Opens the settings of resources waiting for the user; none: no settings buttons.
    Workspace* workspace = nullptr;
    // Tells when the application becomes active again; none: the host's activation source.
    AppActivation* activation = nullptr;
    quarn::MainQueue* queue = nullptr;
};

// The window-modal sheet that shows what the scenarios still need, what it costs, and starts, stops or
// retries their preparation. The preparation belongs to the application model: closing the sheet never
// stops it. The sheet keeps only its own state (started, the language queue); a new sheet starts afresh.
// Main thread.
class PrepareSheet : public QDialog {
  public:
    static constexpr int sheetWidth = 640;
    static constexpr int listMinimumHeight = 220;
    static constexpr int listMaximumHeight = 420;

    // `host` outlives the sheet.
    PrepareSheet(PrepareHost& host, std::vector<vel::Scenario> scenarios, QColor tint,
                 PrepareSheetServices services = {}, QWidget* parent = nullptr);
    // The sheet keeps `host`.
    PrepareSheet(std::shared_ptr<PrepareHost> host, std::vector<vel::Scenario> scenarios, QColor tint,
                 PrepareSheetServices services = {}, QWidget* parent = nullptr);
    ~PrepareSheet() override;

    // The start button: starts the preparation of every scenario of the sheet.
    void start();
    // "멈추기".
    void stop();
    // "언어 받기": queues the pending languages and fetches the first.
    void fetchLanguages();
    // On becoming active: one session refresh when the preparer is idle.
    void appDidBecomeActive();
    // Draws the sheet again from the model and its own state.
    void redraw();
    // Dismissing drops the languages still queued; the preparation goes on.
    void done(int result) override;

    bool started() const { return started_; }
    const PrepareSheetLook& look() const { return look_; }
    // The language being fetched and those still queued.
    const std::optional<std::string>& fetching() const { return fetching_; }
    const std::deque<std::string>& languageQueue() const { return languageQueue_; }
    std::vector<vel::ResourceID> rowIDs() const;
    const std::vector<ResourceRow*>& rows() const { return rows_; }

  private:
    void followSession();
    void startNextLanguage();
    void setRows(const std::vector<vel::ResourceID>& ids);

    std::shared_ptr<PrepareHost> ownedHost_;
    PrepareHost& host_;
    std::vector<vel::Scenario> scenarios_;
    QColor tint_;
    PrepareSheetServices services_;
    quarn::MainQueue& queue_;
    bool started_ = false;
    std::deque<std::string> languageQueue_;
    std::optional<std::string> fetching_;
    // Each language step's continuation carries the number it began with; a newer step drops it.
    unsigned languageStep_ = 0;
    PrepareSheetLook look_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    quarn::Subscription sessionWatch_;
    quarn::Subscription statusesWatch_;
    quarn::Subscription busyWatch_;
    quarn::Subscription activationWatch_;
    bool redrawPosted_ = false;

    QLabel* title_;
    QWidget* body_;
    QWidget* summary_;
    SymbolLabel* downloadSize_;
    SymbolLabel* duration_;
    SymbolLabel* freeSpace_;
    QScrollArea* list_;
    QWidget* listContent_;
    QVBoxLayout* listLayout_;
    std::vector<ResourceRow*> rows_;
    SymbolLabel* allReady_;
    SymbolLabel* diskWarning_;
    QWidget* languages_;
    SymbolLabel* languagesText_;
    QPushButton* fetchButton_;
    QWidget* buttons_;
    Spinner* spinner_;
    QLabel* busyText_;
    QPushButton* close_;
    QPushButton* action_;
};

} // namespace dravik
