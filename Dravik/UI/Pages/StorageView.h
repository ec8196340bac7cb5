#pragma once

#include <QScrollArea>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Ollama/OllamaModel.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Subscription.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace dravik {

class AppActivation;
class Pill;
class PrepareHost;
class PrepareSession;
class ResourceRow;
class VoiceToolCard;
class Workspace;
struct VoiceToolLines;

// The storage page's fixed values and services, which tests replace.
struct StorageViewOptions {
    // Opens the core folder in the file manager and the voice licence; must outlive the page. None: the
    // desktop's own.
    Workspace* workspace = nullptr;
    // None: the host's activation source.
    AppActivation* activation = nullptr;
    quarn::MainQueue* queue = nullptr;
    // The two folders whose sizes the page shows; empty: the application's data folder and the shared core
    // folder.
    std::filesystem::path dataFolder{};
    std::filesystem::path coreFolder{};
    // Measures a folder off the main thread; empty: directorySize.
    std::function<int64_t(const std::filesystem::path&, const quarn::CancelToken&)> measure{};
    // How often the installed models are asked for, and the wait after each failure.
    int listAttempts = 20;
    double retryDelay = 0.5;
    // Builds the voice tools card; empty: the card of this machine.
    std::function<VoiceToolCard*(Workspace*)> voiceCard{};
};

// The page "준비 현황": the local model server, the sizes of the core and data folders, the voice tools,
// the installed models with their marks and a delete button, a new choice of models, and the state of every
// resource the preparer knows. Its own state is only the model list, the two sizes and two flags; it
// refreshes them each time it is shown. Main thread.
class StorageView : public QScrollArea {
  public:
    // `host` outlives the page.
    explicit StorageView(PrepareHost& host, StorageViewOptions options = {}, QWidget* parent = nullptr);
    // The page keeps `host`.
    explicit StorageView(std::shared_ptr<PrepareHost> host, StorageViewOptions options = {},
                         QWidget* parent = nullptr);
    ~StorageView() override;

    // Refreshes the session, lists the installed models (retrying while the server does not answer), then
    // measures the two folders one after the other. Only the newest refresh changes the page; `done` runs
    // on the main queue once the newest refresh has ended.
    void refresh(std::function<void()> done = {});
    // The trash button: deletes at once, without a question, unless an open run uses the model.
    void deleteModel(const quarn::OllamaModel& model);
    // "모델 다시 고르기".
    void replan();
    // On becoming active: one session refresh when the preparer is idle; the list and sizes stay.
    void appDidBecomeActive();

    const std::vector<quarn::OllamaModel>& models() const { return models_; }
    bool listed() const { return listed_; }
    std::optional<int64_t> folderSize() const { return folderSize_; }
    std::optional<int64_t> storeSize() const { return storeSize_; }
    bool replanning() const { return replanning_; }
    // How many times the installed models were asked for.
    int listRequests() const { return listRequests_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    void followSession();
    void redrawRunner();
    void redrawModels();
    void redrawResources();
    void listAttempt(unsigned generation, int attempt);
    void listDone(unsigned generation);
    void measure(unsigned generation);
    void finishRefresh(unsigned generation);

    std::shared_ptr<PrepareHost> ownedHost_;
    std::unique_ptr<Workspace> ownedWorkspace_;
    PrepareHost& host_;
    StorageViewOptions options_;
    quarn::MainQueue& queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Cancelled when the page goes: the walks and the listing stop.
    quarn::CancelToken token_;

    std::vector<quarn::OllamaModel> models_;
    bool listed_ = false;
    std::optional<int64_t> folderSize_;
    std::optional<int64_t> storeSize_;
    bool replanning_ = false;
    std::optional<std::string> deleteMessage_;
    unsigned generation_ = 0;
    std::vector<std::function<void()>> waiting_;
    int listRequests_ = 0;

    quarn::Subscription sessionWatch_;
    quarn::Subscription statusesWatch_;
    quarn::Subscription serverWatch_;
    quarn::Subscription loadedWatch_;
    quarn::Subscription activationWatch_;

    QWidget* page_;
    QVBoxLayout* column_;
    QWidget* blocks_ = nullptr;
    Pill* installedPill_ = nullptr;
    Pill* runningPill_ = nullptr;
    QLabel* sizeLine_ = nullptr;
    QPushButton* replanButton_ = nullptr;
    QWidget* modelRows_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QLabel* deleteText_ = nullptr;
    QWidget* resourceRows_ = nullptr;
    std::vector<ResourceRow*> resources_;
};

} // namespace dravik
