/*
 * Builds the home page and keeps it in step with the model through subscriptions. The header is
 * made once in the constructor, while the content below it lives in one block widget that `build`
 * deletes and makes again when the session changes. Smaller changes take a cheaper path:
 * preparation statuses update the cards' counts, and memory reports or a finished refresh update
 * the machine card. Clicks go the other way, into the model, as a refresh request or a new sidebar
 * selection.
 */
#include "Dravik/UI/Pages/HomeView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/UI/Pages/MacCard.h"
#include "Dravik/UI/Pages/PackageCard.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/AdaptiveGrid.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Voice/VoiceEngineChoice.h"

namespace dravik {

HomeView::HomeView(AppModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
    setObjectName("home.page");
    setWindowTitle("홈");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_ = new QWidget;
    page_->setAutoFillBackground(true);
    column_ = new QVBoxLayout(page_);
    column_->setContentsMargins(28, 28, 28, 28);
    column_->setSpacing(22);

    auto* header = new QHBoxLayout;
    auto* intro = new QVBoxLayout;
    intro->setSpacing(6);
    auto* title = textLabel("Dravik", TextStyle::largeTitle, Theme::label(), QFont::Bold, page_);
    title->setObjectName("home.title");
    intro->addWidget(title);
    auto* pitch = textLabel("이 컴퓨터 안에서 도는 AI를, 업종별 시나리오로 준비하고 버튼 하나로 시연합니다.",
                            TextStyle::title3, Theme::secondaryLabel(), QFont::Normal, page_);
    pitch->setObjectName("home.pitch");
    pitch->setWordWrap(true);
    intro->addWidget(pitch);
    header->addLayout(intro, 1);
    refresh_ = new QPushButton("다시 확인", page_);
    refresh_->setObjectName("home.refresh");
    refresh_->setIcon(SymbolIcon::icon("arrow.clockwise", 16, Theme::label()));
    SymbolIcon::markSymbol(refresh_, "arrow.clockwise");
    QObject::connect(refresh_, &QPushButton::clicked, this, [this] {
        // The refresh runs on; the button follows `refreshing`.
        model_.refreshSession();
    });
    header->addWidget(refresh_, 0, Qt::AlignTop);
    column_->addLayout(header);
    // The stretch stays the last item and holds the content at the top; `build` puts its block
    // between the header and this stretch.
    column_->addStretch(1);
    setWidget(page_);

    // If this callback runs before the first `build`, `macCard_` is still null and the redraw does
    // nothing.
    follow<bool>(this, model_.refreshing(), [this](const bool& refreshing) {
        refresh_->setEnabled(!refreshing);
        // A finished refresh brought a new machine profile.
        if (!refreshing) redrawMacCard();
    });
    keepWhileAlive(this, model_.session().subscribe([this](const auto&) { build(); }));
    keepWhileAlive(this, model_.memoryUsed().subscribe([this](const auto&) { redrawMacCard(); }));
    build();
}

// Gathers the card's inputs from the session, its engine hub and the model's memory figure, so a
// redraw picks up whatever they hold at that moment.
std::optional<MacCardContent> HomeView::macCardContent(const AppModel& model) {
    auto session = model.session().get();
    if (!session) return std::nullopt;
    const auto& hub = *session->hub();
    return macCardLines(session->profile(), hub.plan(), hub.roleModels(), session->catalog().models,
                        vel::VoiceEngineChoice::physicalMemory(), model.memoryUsed().get());
}

void HomeView::build() {
    // The order matters: the status watch calls `redrawCounts`, which goes through `cards_`, so it
    // is cancelled before the cards go. `cards_` and `macCard_` point at widgets inside the block
    // and are cleared before the delete below destroys them.
    statusesWatch_.cancel();
    cards_.clear();
    macCard_ = nullptr;
    // Deleting the block also deletes its child widgets. On the first build the pointer is null
    // and this does nothing.
    delete sessionBlock_;
    sessionBlock_ = new QWidget(page_);
    sessionBlock_->setObjectName("home.content");
    auto* block = new QVBoxLayout(sessionBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(22);
    // Index 0 is the header layout, so index 1 puts the block under it and above the stretch.
    column_->insertWidget(1, sessionBlock_);

    auto session = model_.session().get();
    if (auto content = macCardContent(model_)) {
        macCard_ = new MacCard(std::move(*content), sessionBlock_);
        block->addWidget(macCard_);
    }
    auto* section = new SectionTitle("업종별 패키지", std::string("square.grid.2x2"), sessionBlock_);
    section->setObjectName("home.section");
    block->addWidget(section);
    if (!session) return;

    grid_ = new QWidget(sessionBlock_);
    grid_->setObjectName("home.grid");
    auto* grid = new AdaptiveGrid(300, 14, grid_);
    for (const auto& package : session->catalog().packages) {
        auto* card =
            new PackageCard(package, model_.readyCount(package), model_.preparableCount(package), grid_);
        // The id is captured by copy because `package` refers to an entry of the session's
        // catalog, and the click comes long after this loop.
        QObject::connect(card, &QAbstractButton::clicked, this, [this, id = package.id] {
            model_.selection().setIfChanged(SidebarItem::package(id));
        });
        grid->addWidget(card);
        cards_.push_back(card);
    }
    block->addWidget(grid_);
    // Subscribed last, when `cards_` is complete, so that a status report finds each card in
    // place.
    statusesWatch_ = session->preparer().statuses().subscribe([this](const auto&) { redrawCounts(); });
}

void HomeView::redrawCounts() {
    // The report doesn't say here which package changed, so both counts are read again for each
    // card.
    for (PackageCard* card : cards_)
        card->setReadyCount(model_.readyCount(card->package()), model_.preparableCount(card->package()));
}

void HomeView::redrawMacCard() {
    // There is no card if the last `build` found no session. If the session has gone since then,
    // the card keeps its old content until the next `build`.
    if (!macCard_) return;
    if (auto content = macCardContent(model_)) macCard_->setContent(std::move(*content));
}

} // namespace dravik
