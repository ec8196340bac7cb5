/*
 * Shows what is stored for local models: the runner, the voice tools, the model list and the state
 * of the resources. build recreates all blocks whenever the session changes, and the redraw
 * methods fill them from the session and from values kept in the view. A refresh runs in a fixed
 * chain: refresh the session, list the models with retries, measure the data folder, measure the
 * core folder, then call the waiting callbacks. Each refresh has a generation number, and results
 * of an older one are dropped. Work runs on tasks, but their results are applied on queue_, where
 * a weak pointer to alive_ shows whether the view still exists.
 */
#include "Dravik/UI/Pages/StorageView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "Dravik/Model/App/DirectorySize.h"
#include "Dravik/Model/Prepare/PrepareSession.h"
#include "Dravik/Model/Pages/StorageLook.h"
#include "Dravik/UI/Shell/AppActivation.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Prepare/ResourceRow.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Pages/VoiceToolCard.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Run/AppPaths.h"

namespace dravik {

namespace {

// A card's column: a leading-aligned stack with the given spacing inside a card of padding 16.
QVBoxLayout* storageCard(QWidget* parent, QVBoxLayout* into, int spacing, const char* name) {
    auto* content = new QWidget;
    // The card's rows run to its far edge.
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    auto* card = new Card(16, content, parent);
    card->setObjectName(name);
    into->addWidget(card);
    // The card is already in the given layout at this point; callers need only the inner column.
    return column;
}

// Keeps the rest of the current task context and replaces only the token, so work started with it
// stops when the view cancels its own token.
quarn::TaskContext storageTaskContext(const quarn::CancelToken& token) {
    quarn::TaskContext context = quarn::TaskContext::current();
    context.token = token;
    return context;
}

} // namespace

// The delegated constructor binds host_ to the object first; moving the shared pointer afterwards
// doesn't move that object, so the reference stays valid and the view now shares ownership.
StorageView::StorageView(std::shared_ptr<PrepareHost> host, StorageViewOptions options, QWidget* parent)
    : StorageView(*host, std::move(options), parent) {
    ownedHost_ = std::move(host);
}

// Here the host is only referenced and must outlive the view. Options left empty are replaced by
// defaults before anything is built, so later code can call measure and voiceCard without a check.
StorageView::StorageView(PrepareHost& host, StorageViewOptions options, QWidget* parent)
    : QScrollArea(parent), host_(host), options_(std::move(options)),
      queue_(options_.queue ? *options_.queue : quarn::MainQueue::shared()) {
    if (!options_.workspace) {
        // Without a workspace from the caller the view owns one. options_.workspace then points to
        // it and is the only one used later.
        ownedWorkspace_ = std::make_unique<Workspace>();
        options_.workspace = ownedWorkspace_.get();
    }
    if (options_.dataFolder.empty()) options_.dataFolder = vel::AppPaths::root();
    if (options_.coreFolder.empty()) options_.coreFolder = quarn::CoreStore::root();
    if (!options_.measure)
        options_.measure = [](const auto& folder, const auto& token) { return directorySize(folder, token); };
    if (!options_.voiceCard)
        options_.voiceCard = [](Workspace* workspace) { return VoiceToolCard::current(workspace); };
    setObjectName("storage.page");
    setWindowTitle("준비 현황");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // A permanent scroll bar keeps the content width the same, so rows don't shift when the list
    // grows past the window.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_ = new QWidget;
    page_->setAutoFillBackground(true);
    column_ = new QVBoxLayout(page_);
    column_->setContentsMargins(28, 28, 28, 28);
    column_->setSpacing(18);
    auto* heading = textLabel("준비 현황", TextStyle::largeTitle, Theme::label(), QFont::Bold);
    heading->setObjectName("storage.heading");
    column_->addWidget(heading);
    // The stretch takes the spare height and keeps the content at the top. build puts its blocks
    // at index 1, between the heading and this stretch.
    column_->addStretch(1);
    setWidget(page_);

    sessionWatch_ = host_.observeSession([this] { build(); });
    loadedWatch_ = host_.loaded().subscribe([this](const auto&) { redrawModels(); });
    // A given activation source takes the place of the host's; only one of them is watched.
    if (options_.activation) {
        activationWatch_ = options_.activation->onBecameActive([this] { appDidBecomeActive(); });
    } else {
        activationWatch_ = host_.observeActivation([this] { appDidBecomeActive(); });
    }
    // Builds the blocks from what is known now. Listing and measuring wait until the page is first
    // shown.
    build();
}

StorageView::~StorageView() {
    // Asks running listing and measuring tasks to stop. A result that still arrives is stopped by
    // its alive check.
    token_.cancel();
}

void StorageView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored; only a show made by the application starts a refresh.
    if (!event->spontaneous()) refresh();
}

void StorageView::build() {
    // The subscriptions end before the widgets are deleted, so no status or server change can
    // reach a half-removed page.
    statusesWatch_.cancel();
    serverWatch_.cancel();
    // The resource rows are children of blocks_ and go with it; pointers left here would be
    // deleted a second time by redrawResources.
    resources_.clear();
    delete blocks_;
    blocks_ = nullptr;
    // The redraw methods take a null pointer as the sign that there are no blocks, so all these
    // pointers must be reset together with blocks_.
    installedPill_ = runningPill_ = nullptr;
    sizeLine_ = emptyText_ = deleteText_ = nullptr;
    replanButton_ = nullptr;
    modelRows_ = resourceRows_ = nullptr;
    PrepareSession* session = host_.session();
    // Without a session only the heading remains. The models and sizes read earlier stay in their
    // members and are drawn again by the next build.
    if (!session) return;

    blocks_ = new QWidget(page_);
    blocks_->setObjectName("storage.blocks");
    auto* blocks = new QVBoxLayout(blocks_);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(18);
    column_->insertWidget(1, blocks_);

    // The runner card.
    QVBoxLayout* runner = storageCard(blocks_, blocks, 8, "storage.runner");
    runner->addWidget(new SectionTitle("로컬 모델 실행기", std::string("cpu")));
    auto* runnerLine = new QHBoxLayout;
    runnerLine->addWidget(textLabel(qtext(StorageLook::runnerTitle()), TextStyle::body, Theme::label()));
    // The pills start blank; redrawRunner gives them their text and colour at the end of the
    // build.
    installedPill_ = new Pill({}, std::nullopt, Theme::color(SystemColor::green), false);
    installedPill_->setObjectName("storage.installed");
    runningPill_ = new Pill({}, std::nullopt, Theme::color(SystemColor::blue), false);
    runningPill_->setObjectName("storage.running");
    runnerLine->addWidget(installedPill_);
    runnerLine->addWidget(runningPill_);
    runnerLine->addStretch(1);
    sizeLine_ = textLabel({}, TextStyle::body, Theme::secondaryLabel());
    sizeLine_->setObjectName("storage.sizes");
    runnerLine->addWidget(sizeLine_);
    auto* reveal = new QPushButton("파일 관리자에서 보기");
    reveal->setObjectName("storage.reveal");
    QObject::connect(reveal, &QPushButton::clicked, this, [this] {
        if (options_.workspace) options_.workspace->reveal(options_.coreFolder);
    });
    runnerLine->addWidget(reveal);
    runner->addLayout(runnerLine);

    // The voice tools, as they are on disk now.
    VoiceToolCard* voice = options_.voiceCard(options_.workspace);
    // As a child of blocks_, the card is deleted with the other blocks and made anew at the next
    // build.
    voice->setParent(blocks_);
    blocks->addWidget(voice);

    // The installed models.
    QVBoxLayout* installed = storageCard(blocks_, blocks, 8, "storage.models");
    auto* header = new QHBoxLayout;
    header->addWidget(new SectionTitle("받은 모델", std::string("shippingbox")));
    header->addStretch(1);
    replanButton_ = new QPushButton("모델 다시 고르기");
    replanButton_->setObjectName("storage.replan");
    replanButton_->setIcon(SymbolIcon::icon("wand.and.stars", 14, Theme::label()));
    QObject::connect(replanButton_, &QPushButton::clicked, this, [this] { replan(); });
    header->addWidget(replanButton_);
    installed->addLayout(header);
    modelRows_ = new QWidget;
    modelRows_->setObjectName("storage.modelRows");
    auto* rows = new QVBoxLayout(modelRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    installed->addWidget(modelRows_);
    emptyText_ = textLabel({}, TextStyle::body, Theme::secondaryLabel());
    emptyText_->setObjectName("storage.empty");
    installed->addWidget(emptyText_);
    deleteText_ = textLabel({}, TextStyle::callout, Theme::color(SystemColor::red));
    deleteText_->setObjectName("storage.deleteMessage");
    deleteText_->setWordWrap(true);
    installed->addWidget(deleteText_);

    // The state of every resource the preparer knows.
    QVBoxLayout* state = storageCard(blocks_, blocks, 6, "storage.resources");
    state->addWidget(new SectionTitle("준비 상태", std::string("checklist")));
    resourceRows_ = new QWidget;
    auto* resourceLayout = new QVBoxLayout(resourceRows_);
    resourceLayout->setContentsMargins(0, 0, 0, 0);
    resourceLayout->setSpacing(6);
    state->addWidget(resourceRows_);

    // Subscribed only after every widget exists, because the callbacks write to them. The direct
    // calls that follow make the first drawing whether or not subscribing reports the current
    // value.
    statusesWatch_ = session->statuses().subscribe([this](const auto&) { redrawResources(); });
    serverWatch_ = session->serverState().subscribe([this](const auto&) { redrawRunner(); });
    redrawRunner();
    redrawModels();
    redrawResources();
}

void StorageView::redrawRunner() {
    PrepareSession* session = host_.session();
    // The loaded, status and server callbacks may run while there are no blocks; each redraw
    // method then returns without drawing.
    if (!session || !installedPill_) return;
    // The installation is read from disk at every drawing.
    if (session->runnerInstalled()) {
        installedPill_->setLook("설치됨", std::nullopt, Theme::color(SystemColor::green), false);
    } else {
        installedPill_->setLook("없음", std::nullopt, Theme::color(SystemColor::orange), false);
    }
    using Kind = quarn::OllamaRuntime::ServerState::Kind;
    if (session->serverState().get().kind == Kind::running) {
        runningPill_->setLook(qtext(StorageLook::runningText()), std::nullopt,
                              Theme::color(SystemColor::blue), false);
    } else {
        runningPill_->setLook("멈춤", std::nullopt, Theme::secondaryLabel(), false);
    }
    // Uses the sizes last measured: storeSize_ is the core folder, folderSize_ the data folder.
    sizeLine_->setText(qtext(StorageLook::sizeLine(storeSize_, folderSize_)));
}

void StorageView::redrawModels() {
    PrepareSession* session = host_.session();
    if (!session || !modelRows_) return;
    auto* rows = static_cast<QVBoxLayout*>(modelRows_->layout());
    // All rows are thrown away and made again. takeAt gives up only the layout item, so the widget
    // needs a delete of its own.
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Both lists are read once before the loop, so every row is compared with the same state.
    std::vector<std::string> planned = session->plannedModels();
    std::vector<quarn::OllamaLoaded> loaded = host_.loaded().get();
    for (const auto& model : models_) {
        StorageLook::ModelRow look =
            StorageLook::modelRow(model, session->catalogTitle(model.name), planned, loaded);
        auto* row = new QWidget;
        row->setObjectName(qtext("storage.model." + model.name));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* title = textLabel(qtext(look.title), TextStyle::body, Theme::label(), QFont::Medium);
        title->setObjectName("model.title");
        line->addWidget(title);
        auto* name = textLabel(qtext(look.name), TextStyle::caption, Theme::secondaryLabel());
        name->setObjectName("model.name");
        QFont mono = name->font();
        mono.setFamilies({"Noto Sans Mono CJK KR", "DejaVu Sans Mono", "monospace"});
        mono.setStyleHint(QFont::Monospace);
        // Set on a copy of the label's font, so the caption size stays and only the family
        // changes.
        name->setFont(mono);
        line->addWidget(name);
        auto* runner = new Pill(qtext(look.runner), std::nullopt, tintColor("purple"), false);
        runner->setObjectName("model.runner");
        line->addWidget(runner);
        if (look.planned) {
            auto* plan = new Pill("계획에 있음", std::nullopt, Theme::color(SystemColor::green), false);
            plan->setObjectName("model.planned");
            line->addWidget(plan);
        }
        if (look.memory) {
            auto* memory =
                new Pill(qtext(*look.memory), std::nullopt, Theme::color(SystemColor::blue), false);
            memory->setObjectName("model.memory");
            line->addWidget(memory);
        }
        line->addStretch(1);
        auto* size = textLabel(qtext(look.size), TextStyle::callout, Theme::label());
        size->setObjectName("model.size");
        line->addWidget(size);
        auto* trash = new QToolButton;
        trash->setObjectName("model.delete");
        trash->setAutoRaise(true);
        trash->setToolTip("지우기");
        trash->setIcon(SymbolIcon::icon("trash", 14, Theme::color(SystemColor::red)));
        SymbolIcon::markSymbol(trash, "trash");
        // The model is captured by value: models_ may be replaced by a later refresh while this
        // button still exists.
        QObject::connect(trash, &QToolButton::clicked, this, [this, model] { deleteModel(model); });
        line->addWidget(trash);
        rows->addWidget(row);
    }
    // The text depends on listed_ as well as on emptiness, so a list not read yet can be told from
    // one read and found empty.
    auto empty = StorageLook::emptyListText(listed_, models_.empty());
    emptyText_->setVisible(empty.has_value());
    emptyText_->setText(empty ? qtext(*empty) : QString());
    deleteText_->setVisible(deleteMessage_.has_value());
    deleteText_->setText(deleteMessage_ ? qtext(*deleteMessage_) : QString());
    // The button stays disabled from the start of replan until the refresh after it has finished.
    replanButton_->setEnabled(!replanning_);
}

void StorageView::redrawResources() {
    PrepareSession* session = host_.session();
    if (!session || !resourceRows_) return;
    // The statuses map is ordered by rank, then identifier text: the page's order.
    std::vector<vel::ResourceID> ids;
    for (const auto& [id, status] : session->statuses().get())
        ids.push_back(id);
    std::vector<vel::ResourceID> shown;
    for (const ResourceRow* row : resources_)
        shown.push_back(row->id());
    // The same ids in the same order keep the existing rows, so a mere status change rebuilds
    // nothing here. If a and b are shown and c is added, the lists differ and all three rows are
    // made anew.
    if (ids == shown) return;
    // Deleting a row also removes it from the layout, so no layout items need to be taken out.
    for (ResourceRow* row : resources_)
        delete row;
    resources_.clear();
    auto* layout = static_cast<QVBoxLayout*>(resourceRows_->layout());
    for (const auto& id : ids) {
        auto* row = new ResourceRow(id, *session, options_.workspace, resourceRows_);
        layout->addWidget(row);
        resources_.push_back(row);
    }
}

// A callback waits for the newest refresh, not its own. If generation 4 is running and another
// call starts 5, the results of 4 are dropped and the callbacks of both run when 5 finishes.
void StorageView::refresh(std::function<void()> done) {
    if (done) waiting_.push_back(std::move(done));
    if (!host_.session()) {
        // The list is emptied before the callbacks run, so one that calls refresh again adds to a
        // new list and doesn't disturb this loop.
        auto waiting = std::exchange(waiting_, {});
        for (auto& callback : waiting)
            callback();
        return;
    }
    unsigned generation = ++generation_;
    std::weak_ptr<bool> alive = alive_;
    host_.refreshSession([this, alive, generation] {
        // Checked in this order in every continuation: generation_ may be read only once the view
        // is known to exist.
        if (!alive.lock() || generation != generation_) return;
        listAttempt(generation, 1);
    });
}

void StorageView::listAttempt(unsigned generation, int attempt) {
    PrepareSession* session = host_.session();
    if (!session) {
        // The session went away in the meantime. The callbacks still run, otherwise replan would
        // leave its button disabled.
        finishRefresh(generation);
        return;
    }
    ++listRequests_;
    // The task gets its own copy of the lister and touches neither the view nor the session from
    // its worker.
    auto lister = session->modelLister();
    std::weak_ptr<bool> alive = alive_;
    auto task = quarn::Task<std::vector<quarn::OllamaModel>>::run(
        storageTaskContext(token_), [lister] { return lister(quarn::CancelToken::current()); });
    task.then(queue_,
              [this, alive, generation, attempt](quarn::Outcome<std::vector<quarn::OllamaModel>> outcome) {
                  if (!alive.lock() || generation != generation_) return;
                  if (outcome.succeeded()) {
                      models_ = std::move(outcome.value());
                      listDone(generation);
                      return;
                  }
                  // The wait follows every failed attempt, the last one included.
                  queue_.postAfter(std::chrono::duration<double>(options_.retryDelay),
                                   [this, alive, generation, attempt] {
                                       if (!alive.lock() || generation != generation_) return;
                                       // With listAttempts 3, failures 1 and 2 each lead to
                                       // another try after the delay. Failure 3 also waits, then
                                       // goes on to listDone with models_ as they were.
                                       if (attempt < options_.listAttempts) {
                                           listAttempt(generation, attempt + 1);
                                       } else {
                                           listDone(generation);
                                       }
                                   });
              });
}

void StorageView::listDone(unsigned generation) {
    // Set after failed attempts too, so the page stops treating the list as unread and the sizes
    // are still measured.
    listed_ = true;
    redrawModels();
    measure(generation);
}

void StorageView::measure(unsigned generation) {
    std::weak_ptr<bool> alive = alive_;
    // A copy of the function, so the worker doesn't reach into options_, which may be gone by
    // then.
    auto walk = options_.measure;
    // Makes a job that holds its own copy of the folder. The inner lambda runs on the worker,
    // where CancelToken::current() is the token passed in by storageTaskContext.
    auto sized = [walk](std::filesystem::path folder) {
        return [walk, folder = std::move(folder)] { return walk(folder, quarn::CancelToken::current()); };
    };
    // The data folder first, then the core folder, each on a worker.
    quarn::Task<int64_t>::run(storageTaskContext(token_), sized(options_.dataFolder))
        .then(queue_, [this, alive, generation, sized](quarn::Outcome<int64_t> data) {
            if (!alive.lock() || generation != generation_) return;
            // A failed measurement keeps the earlier size and doesn't stop the chain.
            if (data.succeeded()) folderSize_ = data.value();
            // Shows the first size at once, while the core folder is still being walked.
            redrawRunner();
            quarn::Task<int64_t>::run(storageTaskContext(token_), sized(options_.coreFolder))
                .then(queue_, [this, alive, generation](quarn::Outcome<int64_t> core) {
                    if (!alive.lock() || generation != generation_) return;
                    if (core.succeeded()) storeSize_ = core.value();
                    redrawRunner();
                    // The end of the chain: callbacks run only after both folders have been
                    // handled, measured or not.
                    finishRefresh(generation);
                });
        });
}

void StorageView::finishRefresh(unsigned generation) {
    // An outdated refresh leaves waiting_ alone; the newer one will call those callbacks.
    if (generation != generation_) return;
    auto waiting = std::exchange(waiting_, {});
    for (auto& callback : waiting)
        callback();
}

void StorageView::deleteModel(const quarn::OllamaModel& model) {
    PrepareSession* session = host_.session();
    if (!session) return;
    std::weak_ptr<bool> alive = alive_;
    // Not tied to the page: the deletion goes on when it goes.
    session->deleteModel(model.name, host_.modelsInUse(), [this, alive](std::optional<std::string> refusal) {
        if (!alive.lock()) return;
        // No refusal is an empty value, which also clears a message left from an earlier attempt.
        deleteMessage_ = std::move(refusal);
        // Shows or hides the message now; the row of a deleted model goes only when the refresh
        // below has read the list again.
        redrawModels();
        refresh();
    });
}

void StorageView::replan() {
    PrepareSession* session = host_.session();
    // The flag keeps a second replan from starting while one is under way.
    if (!session || replanning_) return;
    replanning_ = true;
    redrawModels();
    std::weak_ptr<bool> alive = alive_;
    session->replan([this, alive] {
        if (!alive.lock()) return;
        refresh([this, alive] {
            if (!alive.lock()) return;
            // Cleared only after the refresh, so the button comes back once the list and sizes
            // reflect the new plan.
            replanning_ = false;
            redrawModels();
        });
    });
}

void StorageView::appDidBecomeActive() {
    // A hidden page does nothing, as showing it starts a full refresh anyway.
    if (!isVisible()) return;
    PrepareSession* session = host_.session();
    // A busy session is left alone. Otherwise only the session is refreshed; models and sizes
    // aren't read again on activation.
    if (!session || session->busy().get()) return;
    host_.refreshSession([] {});
}

} // namespace dravik
