#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/Model/Prepare/LanguagePackInstaller.h"
#include "Dravik/Model/Prepare/PrepareSession.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Scenario.h"

namespace preptest {

// The test program's application with the main queue on its event loop, made once on the test's main
// thread.
inline QApplication& application() {
    // The queue is installed after the application exists because it runs on that application's
    // event loop. The lambda's explicit reference return type is needed: a deduced type would copy
    // a QApplication, which cannot be copied.
    static QApplication& app = []() -> QApplication& {
        auto& made = apptest::application();
        dravik::QtMainQueue::install();
        return made;
    }();
    return app;
}

using apptest::spinUntil;

// Runs the event loop until the background work (sizes, listings, language fetches) has ended and what it
// posted has run, however long that takes on a loaded machine.
inline void settle() {
    // Records a failure without stopping the test, so the checks after a timeout still run and may
    // fail as well.
    EXPECT_TRUE(apptest::runUntilQuiet()) << "background work never ended";
}

// Fills in only the id and the title. The id is the key FakeSession uses to look up requirements.
inline vel::Scenario scenario(std::string id, std::string title) {
    vel::Scenario made;
    made.id = std::move(id);
    made.title = std::move(title);
    return made;
}

// The text of the named label inside `root` ("" when there is none or it is hidden).
inline std::string textOf(const QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(name);
    if (!label) return "";
    return label->text().toStdString();
}

// The widgets of type T below `root` (by dynamic_cast: these widgets have no meta-object of their own, so
// findChildren<T*> would match any widget), with the object name when given.
template <typename T> std::vector<T*> widgetsOf(const QWidget* root, const char* name = nullptr) {
    std::vector<T*> found;
    // Searches all descendants, not just direct children, and leaves out the root itself.
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (name && child->objectName() != name) continue;
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    }
    return found;
}

// A preparer, server and plan held in memory.
class FakeSession : public dravik::PrepareSession {
  public:
    quarn::Observable<vel::Preparer::Statuses> statusValues{{}};
    quarn::Observable<bool> busyValue{false};
    quarn::Observable<quarn::OllamaRuntime::ServerState> server{
        quarn::OllamaRuntime::ServerState::running("0.40.6")};
    std::map<std::string, std::vector<vel::Requirement>> requirementsOf;
    std::map<vel::ResourceID, int64_t> bytesOf;
    // Replaces the preview worked out from the statuses.
    std::optional<vel::PreparePreview> fixedPreview;
    int64_t freeBytes = 0;
    bool installed = true;
    // Lists no models until a test replaces it.
    ModelLister lister = [](const quarn::CancelToken&) { return std::vector<quarn::OllamaModel>{}; };
    std::vector<std::string> planned;
    std::map<std::string, std::string> titles;
    std::vector<std::string> deleteRequests;
    std::set<std::string> lastInUse;
    // Holds the deleted models' names away from the lister's list.
    std::function<void(const std::string&)> onDelete;
    int replans = 0;
    // Mutable because preview() is const yet has to count its calls.
    mutable int previews = 0;

    const quarn::Observable<vel::Preparer::Statuses>& statuses() const override { return statusValues; }
    const quarn::Observable<bool>& busy() const override { return busyValue; }
    // An unknown scenario id gives an empty list, so it looks like a scenario that needs nothing.
    std::vector<vel::Requirement> requirements(const vel::Scenario& scenario) const override {
        auto found = requirementsOf.find(scenario.id);
        return found == requirementsOf.end() ? std::vector<vel::Requirement>{} : found->second;
    }
    // Works out what is left to prepare from the current statuses, unless fixedPreview is set. The
    // call is counted in both cases.
    vel::PreparePreview preview(const std::vector<vel::Scenario>& scenarios) const override {
        ++previews;
        if (fixedPreview) return *fixedPreview;
        // A set, so a resource that several scenarios need is counted once in the items, the bytes
        // and the time.
        std::set<vel::ResourceID> ids;
        for (const auto& scenario : scenarios) {
            for (const auto& requirement : requirements(scenario)) {
                if (!status(requirement.id).isReady()) ids.insert(requirement.id);
            }
        }
        vel::PreparePreview preview;
        for (const auto& id : ids) {
            preview.items.push_back({id, title(id), downloadBytes(id)});
            preview.totalBytes += downloadBytes(id);
        }
        preview.freeBytes = freeBytes;
        // Simple enough to check by hand: 10,000,000 bytes a second plus 3 seconds for each
        // resource. One resource of 1,000,000,000 bytes gives 100 + 3 = 103 seconds.
        preview.estimatedSeconds = static_cast<double>(preview.totalBytes) / 10'000'000 + 3.0 * ids.size();
        return preview;
    }
    std::string title(const vel::ResourceID& id) const override { return id.description() + " 제목"; }
    int64_t downloadBytes(const vel::ResourceID& id) const override {
        auto found = bytesOf.find(id);
        return found == bytesOf.end() ? 0 : found->second;
    }
    bool runnerInstalled() const override { return installed; }
    const quarn::Observable<quarn::OllamaRuntime::ServerState>& serverState() const override {
        return server;
    }
    ModelLister modelLister() const override { return lister; }
    std::vector<std::string> plannedModels() const override { return planned; }
    std::optional<std::string> catalogTitle(const std::string& name) const override {
        auto found = titles.find(name);
        if (found == titles.end()) return std::nullopt;
        return found->second;
    }
    // Records the request before deciding, so refused models appear in deleteRequests too. In both
    // outcomes done runs later from the main queue, with a message when refused and with nullopt
    // when deleted.
    void deleteModel(const std::string& name, const std::set<std::string>& inUse,
                     std::function<void(std::optional<std::string>)> done) override {
        deleteRequests.push_back(name);
        lastInUse = inUse;
        if (inUse.contains(name)) {
            quarn::MainQueue::shared().post(
                [done, name] { done(name + " 모델은 열린 시연이 쓰고 있어 지울 수 없다"); });
            return;
        }
        // Runs before done is posted, so a lister that this hook changes already leaves the model
        // out when the caller lists again.
        if (onDelete) onDelete(name);
        quarn::MainQueue::shared().post([done] { done(std::nullopt); });
    }
    void replan(std::function<void()> done) override {
        ++replans;
        quarn::MainQueue::shared().post(std::move(done));
    }

    // Replaces one resource's status through the observable and leaves the other entries as they
    // are.
    void set(const vel::ResourceID& id, vel::ResourceStatus status) {
        statusValues.update([&](auto& map) { map[id] = status; });
    }
};

// The application model: one session or none, the preparation and refresh calls counted.
class FakeHost : public dravik::PrepareHost {
  public:
    std::unique_ptr<FakeSession> current = std::make_unique<FakeSession>();
    quarn::Observable<std::vector<quarn::OllamaLoaded>> loadedValue{{}};
    std::set<std::string> inUse;
    std::vector<std::vector<std::string>> started;
    int cancels = 0;
    int refreshes = 0;
    // Held refreshes end only when released.
    bool holdRefreshes = false;
    std::vector<std::function<void()>> heldRefreshes;

    // Requires a current session. Tests that remove it must go through session(), which can return
    // null.
    FakeSession& fake() { return *current; }

    dravik::PrepareSession* session() const override { return current.get(); }
    quarn::Subscription observeSession(std::function<void()> observer) const override {
        // A std::function cannot be compared with another, so each observer is kept behind a
        // shared pointer whose address identifies it when unsubscribing.
        auto entry = std::make_shared<std::function<void()>>(std::move(observer));
        observers_->push_back(entry);
        // Shares ownership of the list, so a subscription that outlives this host can still remove
        // its entry.
        return quarn::Subscription([observers = observers_, entry] { std::erase(*observers, entry); });
    }
    void setSession(std::unique_ptr<FakeSession> session) {
        // Destroys the previous session before any observer runs, so observers must ask session()
        // again and leave the old pointer alone.
        current = std::move(session);
        // A copy, because an observer may subscribe or unsubscribe while it runs and would
        // otherwise change the vector being walked.
        auto observers = *observers_;
        for (auto& observer : observers)
            (*observer)();
    }
    void startPreparing(const std::vector<vel::Scenario>& scenarios) override {
        std::vector<std::string> ids;
        for (const auto& scenario : scenarios)
            ids.push_back(scenario.id);
        started.push_back(ids);
        // Stays busy until cancelPreparing or the test clears it. Without a session the ids are
        // still recorded.
        if (current) current->busyValue.set(true);
    }
    void cancelPreparing() override {
        ++cancels;
        if (current) current->busyValue.set(false);
    }
    void refreshSession(std::function<void()> done) override {
        // Counted when asked, not when finished, so held refreshes are included.
        ++refreshes;
        if (holdRefreshes) {
            heldRefreshes.push_back(std::move(done));
            return;
        }
        quarn::MainQueue::shared().post(std::move(done));
    }
    // Posts a copy and keeps the entry, so the other indexes do not shift. An index out of range
    // throws.
    void releaseRefresh(size_t index) { quarn::MainQueue::shared().post(heldRefreshes.at(index)); }
    const quarn::Observable<std::vector<quarn::OllamaLoaded>>& loaded() const override { return loadedValue; }
    std::set<std::string> modelsInUse() const override { return inUse; }

  private:
    std::shared_ptr<std::vector<std::shared_ptr<std::function<void()>>>> observers_ =
        std::make_shared<std::vector<std::shared_ptr<std::function<void()>>>>();
};

// Language fetches that end when the test says so, in the order asked.
class FakeLanguages : public dravik::LanguagePackInstaller {
  public:
    std::vector<std::string> asked;
    std::vector<std::shared_ptr<std::promise<void>>> pending;

    quarn::Task<void> prepare(const std::string& code) override {
        asked.push_back(code);
        auto gate = std::make_shared<std::promise<void>>();
        pending.push_back(gate);
        // Shared so that the future can be copied along with the task's lambda, which a plain
        // std::future does not allow.
        auto future = gate->get_future().share();
        // The task blocks until finish fulfils its promise, so a test has to finish each fetch
        // before it waits for background work to end.
        return quarn::Task<void>::run([future] { future.wait(); });
    }
    // Allowed once for each index: setting a promise a second time throws.
    void finish(size_t index) { pending.at(index)->set_value(); }
};

} // namespace preptest
