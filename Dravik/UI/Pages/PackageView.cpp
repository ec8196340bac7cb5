/*
 * Shows a package and keeps it in step with the model. A session change runs build, which throws
 * the old content away, looks the package up again and creates new widgets; a preparation status
 * change runs the lighter redrawReadiness, which only updates the existing ones. Clicks go the
 * other way: cards and buttons open a scenario sheet, a preparation sheet or a demo through the
 * page's services. The scenarios, cards and promise lines are matched by position, so they have to
 * be filled in the same order and cleared together.
 */
#include "Dravik/UI/Pages/PackageView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/Model/App/AppModelPrepareHost.h"
#include "Dravik/Model/Pages/PackageLook.h"
#include "Dravik/UI/Visual/AdaptiveGrid.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Visual/FlowLayout.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Prepare/PrepareSheet.h"
#include "Dravik/UI/Pages/ScenarioCard.h"
#include "Dravik/UI/Pages/ScenarioSheet.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Visual/UnavailableView.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "VelCore/Prepare/Preparer.h"

namespace dravik {

namespace {

// `lines`, when given, receives the item lines in order.
QWidget* listCard(const char* name, const char* title, const char* symbol,
                  const std::vector<std::string>& items, const char* itemSymbol, QWidget* parent,
                  std::vector<SymbolLabel*>* lines = nullptr) {
    // Turns each item into one wrapping line below the section title. Pointers are appended to the
    // given vector in item order, which lets the caller update line i from item i later; the
    // vector is not cleared here.
    auto* body = new QWidget;
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionTitle(title, std::string(symbol), body));
    for (const auto& item : items) {
        auto* line = new SymbolLabel(qtext(item), std::string(itemSymbol), Theme::font(TextStyle::callout),
                                     Theme::label(), Theme::secondaryLabel(), body);
        line->setWrapping();
        line->setObjectName("package.concern");
        column->addWidget(line);
        if (lines) lines->push_back(line);
    }
    // Side by side, both cards take the taller one's height; the lines stay together at the top.
    column->addStretch(1);
    auto* card = new Card(16, body, parent);
    card->setObjectName(name);
    return card;
}

} // namespace

PackageView::PackageView(AppModel& model, std::string packageID, PageServices services, QWidget* parent)
    : QScrollArea(parent), model_(model), packageID_(std::move(packageID)), services_(std::move(services)),
      host_(std::make_shared<AppModelPrepareHost>(model)) {
    // A caller may leave the workspace out. The page then owns one, so the link handler and the
    // preparation sheet can use services_.workspace without a null check. This has to happen
    // before build.
    if (!services_.workspace) {
        ownedWorkspace_ = std::make_unique<Workspace>();
        services_.workspace = ownedWorkspace_.get();
    }
    setObjectName("package.page");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The subscription is tied to the page's lifetime because its callback captures this. The
    // direct build call that follows gives the page its first content.
    keepWhileAlive(this, model_.session().subscribe([this](const auto&) { build(); }));
    build();
}

PackageView::~PackageView() {
    // Stops status callbacks first, so none can reach redrawReadiness while the page is being
    // taken apart.
    statusesWatch_.cancel();
    // The sheets go with the page, before the host they read.
    delete details_;
    // As child widgets the sheets would otherwise be deleted by the QObject base, which runs after
    // members such as host_ are gone. Deleting a null QPointer does nothing, so closed sheets need
    // no test.
    delete preparing_;
}

// Can run many times in the page's life. The raw widget pointers are dropped first because
// setWidget deletes the previous content, which would leave them dangling. The status subscription
// is cancelled too, since it belongs to the preparer of the session used last time. Open sheets
// are left alone.
void PackageView::build() {
    statusesWatch_.cancel();
    cards_.clear();
    promises_.clear();
    prepareAll_ = demo_ = nullptr;
    link_ = nullptr;
    package_.reset();
    scenarios_.clear();
    auto session = model_.session().get();
    if (session) package_ = session->catalog().package(packageID_);
    // A missing session and an unknown package id both end here. Returning early leaves the
    // buttons null, which is why redrawReadiness and the sheet methods test package_ before they
    // go on.
    if (!package_) {
        setWindowTitle({});
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        auto* unavailable = new UnavailableView("패키지를 찾지 못했어요", "questionmark.folder");
        unavailable->setObjectName("package.notFound");
        setWidget(unavailable);
        return;
    }
    // This order is the reference for the page: cards_[i] shows scenarios_[i], and redrawReadiness
    // depends on that.
    scenarios_ = session->catalog().scenariosIn(*package_);
    tint_ = tintColor(package_->color);
    setWindowTitle(qtext(package_->title));
    // A permanent bar keeps the viewport width independent of the content's height. Otherwise the
    // bar's appearing could narrow the page, rewrap its text and change the height again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);

    auto* top = new QWidget(page);
    auto* topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(0, 0, 0, 0);
    topColumn->setSpacing(14);
    topColumn->addWidget(header(top));
    topColumn->addWidget(concerns(top));
    if (package_->source) {
        auto* card = new Card(16, source(*package_->source, nullptr), top);
        card->setObjectName("package.source");
        topColumn->addWidget(card);
    }
    column->addWidget(top);

    auto* gridHolder = new QWidget(page);
    gridHolder->setObjectName("package.grid");
    auto* grid = new AdaptiveGrid(330, 14, gridHolder);
    for (size_t position = 0; position < scenarios_.size(); ++position) {
        const vel::Scenario& scenario = scenarios_[position];
        // The lambdas hold copies of the scenario or its id, not references into scenarios_, which
        // the next build clears.
        ScenarioCard::Actions actions{
            .onOpen = [this, scenario] { showDetails(scenario); },
            .onPrepare = [this, scenario] { showPreparing({scenario}); },
            .onDemo =
                [this, id = scenario.id] {
                    if (services_.openDemo) services_.openDemo(id);
                },
        };
        auto* card = new ScenarioCard(scenario, cardIndex(packageID_, position), tint_,
                                      model_.readiness(scenario), std::move(actions), gridHolder);
        grid->addWidget(card);
        cards_.push_back(card);
    }
    column->addWidget(gridHolder);
    column->addStretch(1);
    setWidget(page);

    // Subscribed only once the buttons, cards and promise lines exist, because redrawReadiness
    // uses the buttons without a null check. The direct call after it fills in what construction
    // left open, such as the title of the prepare button.
    statusesWatch_ = session->preparer().statuses().subscribe([this](const auto&) { redrawReadiness(); });
    redrawReadiness();
}

// Needs package_ and tint_ set beforehand. It stores both buttons in members but leaves the
// prepare button's text and the demo button's enabled state to redrawReadiness.
QWidget* PackageView::header(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("package.header");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* icon = new IconTile(package_->icon, tint_, 64, 16, 30, row);
    icon->setObjectName("package.icon");
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* title = textLabel(qtext(package_->title), TextStyle::largeTitle, Theme::label(), QFont::Bold, row);
    title->setObjectName("package.title");
    texts->addWidget(title);
    auto* pitch =
        textLabel(qtext(package_->pitch), TextStyle::title3, Theme::secondaryLabel(), QFont::Normal, row);
    pitch->setObjectName("package.pitch");
    pitch->setWordWrap(true);
    texts->addWidget(pitch);
    if (package_->principles) {
        auto* pills = new QWidget(row);
        pills->setObjectName("package.principles");
        auto* flow = new FlowLayout(6, pills);
        for (const auto& principle : *package_->principles) {
            auto* pill = new Pill(qtext(principle), std::string("checkmark.seal"), tint_, false, pills);
            pill->setObjectName("package.principle");
            flow->addWidget(pill);
        }
        texts->addWidget(pills);
    }
    texts->addStretch(1);
    layout->addLayout(texts, 1);

    auto* actions = new QVBoxLayout;
    actions->setSpacing(8);
    prepareAll_ = new PageButton({}, PageButton::Style::bordered, tint_, true, row);
    prepareAll_->setObjectName("package.prepareAll");
    // Readiness is read anew at the click, so the list matches the current state and not the last
    // redraw. Walking scenarios_ keeps the page's order: with scenarios A, B, C and preparable ids
    // C, A, the sheet gets A, C.
    QObject::connect(prepareAll_, &QPushButton::clicked, this, [this] {
        const auto preparable = currentActions().preparable;
        std::vector<vel::Scenario> chosen;
        for (const auto& scenario : scenarios_) {
            if (std::find(preparable.begin(), preparable.end(), scenario.id) != preparable.end())
                chosen.push_back(scenario);
        }
        showPreparing(std::move(chosen));
    });
    actions->addWidget(prepareAll_, 0, Qt::AlignRight);
    demo_ = new PageButton("시연 모드", PageButton::Style::prominent, tint_, true, row);
    demo_->setObjectName("package.demoMode");
    demo_->setLook(PageButton::Style::prominent, "play.rectangle.fill");
    QObject::connect(demo_, &QPushButton::clicked, this, [this] { startShow(); });
    actions->addWidget(demo_, 0, Qt::AlignRight);
    actions->addStretch(1);
    layout->addLayout(actions);
    return row;
}

QWidget* PackageView::concerns(QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // Equal stretch factors give the two cards the same share of the width. Only the promise lines
    // are collected, since the worries do not change with readiness.
    layout->addWidget(
        listCard("package.pains", "이런 고민", "exclamationmark.bubble", package_->pains, "minus", row), 1);
    promises_.clear();
    layout->addWidget(listCard("package.promises", "이 컴퓨터가 하는 것", "sparkles", package_->promises,
                               "checkmark", row, &promises_),
                      1);
    return row;
}

// Builds the case's title, its note if there is one, and a link if the address yields one. Without
// a link link_ keeps the null that build gave it.
QWidget* PackageView::source(const vel::VelPackage::Source& source, QWidget* parent) {
    auto* body = new QWidget(parent);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title =
        new SymbolLabel(qtext(source.title), std::string("quote.opening"), Theme::font(TextStyle::headline),
                        Theme::label(), Theme::secondaryLabel(), body);
    title->setObjectName("source.title");
    column->addWidget(title);
    if (source.note) {
        auto* note =
            textLabel(qtext(*source.note), TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, body);
        note->setObjectName("source.note");
        note->setWordWrap(true);
        column->addWidget(note);
    }
    // The namespace is spelled out because the member function sourceLink() hides the free
    // function of the same name inside this class.
    if (auto address = dravik::sourceLink(source.url)) {
        QString text = qtext(*address);
        link_ = new QLabel(body);
        link_->setObjectName("source.link");
        link_->setFont(Theme::font(TextStyle::caption));
        link_->setTextFormat(Qt::RichText);
        // The address is escaped both as attribute and as visible text, so characters such as & or
        // quotes cannot break the markup. Passing the three values in one arg call matters: an
        // address containing %20 would risk being read as a place marker by a second, chained
        // call.
        link_->setText(QString("<a href=\"%1\" style=\"color:%2\">%3</a>")
                           .arg(text.toHtmlEscaped(), Theme::accent().name(), text.toHtmlEscaped()));
        link_->setProperty("url", text);
        // With this off, QLabel emits linkActivated instead of opening the address itself, and the
        // handler below passes it to the workspace.
        link_->setOpenExternalLinks(false);
        link_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        link_->setCursor(Qt::PointingHandCursor);
        QObject::connect(link_, &QLabel::linkActivated, this,
                         [this, text] { services_.workspace->open(QUrl(text, QUrl::StrictMode)); });
        column->addWidget(link_);
    }
    return body;
}

// Reads readiness once per scenario and feeds the same values to the cards, the promise lines and
// the two buttons, so one redraw cannot show them in conflict. It creates no widgets and may be
// called repeatedly.
void PackageView::redrawReadiness() {
    if (!package_) return;
    std::vector<std::pair<std::string, vel::ScenarioReadiness>> readinesses;
    for (size_t i = 0; i < scenarios_.size(); ++i) {
        auto readiness = model_.readiness(scenarios_[i]);
        if (i < cards_.size()) cards_[i]->setReadiness(readiness);
        readinesses.emplace_back(scenarios_[i].id, std::move(readiness));
    }
    // A promise none of whose scenarios can run here is not made here.
    const auto promises = promiseLooks(*package_, readinesses);
    for (size_t i = 0; i < promises.size() && i < promises_.size(); ++i) {
        const auto& look = promises[i];
        // Text, symbol and colours are set in both cases, so a promise that becomes available
        // again loses its suffix and its nosign symbol.
        promises_[i]->setText(qtext(look.unavailable ? look.text + " · 이 컴퓨터에서 불가" : look.text));
        promises_[i]->setSymbol(std::string(look.unavailable ? "nosign" : "checkmark"));
        promises_[i]->setColors(look.unavailable ? Theme::secondaryLabel() : Theme::label(),
                                Theme::secondaryLabel());
    }
    PackageActions actions = packageActions(readinesses);
    prepareAll_->setText(qtext(actions.prepareTitle));
    prepareAll_->setLook(PageButton::Style::bordered, actions.prepareSymbol);
    demo_->setEnabled(actions.demoEnabled);
}

// Replaces an open scenario sheet. With WA_DeleteOnClose, close merely schedules the deletion, so
// the explicit delete makes sure the old sheet is gone before a new one is created; details_ turns
// null by itself.
void PackageView::showDetails(const vel::Scenario& scenario) {
    if (!package_) return;
    if (details_) {
        details_->close();
        delete details_;
    }
    ScenarioSheet::Actions actions{
        .readiness = [this](const vel::Scenario& shown) { return model_.readiness(shown); },
        .onPrepare =
            [this, scenario] {
                // The scenario sheet goes before the preparation sheet comes.
                if (details_) {
                    // This lambda is called from the sheet that owns it, so deleting the sheet at
                    // once would destroy the running code and its captured scenario. deleteLater
                    // waits for the event loop, and clearing details_ makes the page count the
                    // sheet as closed already.
                    details_->close();
                    details_->deleteLater();
                    details_ = nullptr;
                }
                showPreparing({scenario});
            },
        .openDemo =
            [this](const std::string& id) {
                if (services_.openDemo) services_.openDemo(id);
            },
    };
    details_ = new ScenarioSheet(*host_, scenario, tint_, std::move(actions), this);
    details_->setAttribute(Qt::WA_DeleteOnClose);
    // open shows the dialog window-modal and returns at once, so no nested event loop runs here.
    details_->open();
}

// Follows the same replace-then-open steps as showDetails. This sheet receives the shared pointer
// to the host, whereas the scenario sheet gets a plain reference.
void PackageView::showPreparing(std::vector<vel::Scenario> scenarios) {
    if (!package_) return;
    if (preparing_) {
        preparing_->close();
        delete preparing_;
    }
    PrepareSheetServices services;
    services.workspace = services_.workspace;
    preparing_ = new PrepareSheet(host_, std::move(scenarios), tint_, services, this);
    preparing_->setAttribute(Qt::WA_DeleteOnClose);
    preparing_->open();
}

// Computes from fresh readiness values and stores nothing, so a click handler can decide on the
// state of that moment. Without a package the scenario list is empty.
PackageActions PackageView::currentActions() const {
    std::vector<std::pair<std::string, vel::ScenarioReadiness>> readinesses;
    for (const auto& scenario : scenarios_)
        readinesses.emplace_back(scenario.id, model_.readiness(scenario));
    return packageActions(readinesses);
}

void PackageView::startShow() {
    if (!package_) return;
    const PackageActions actions = currentActions();
    // The queue is published before the first demo opens, so that window can already find it. An
    // empty queue is stored too and replaces an earlier one. With B and C in the queue, B opens
    // and the model keeps both.
    model_.showQueue().setIfChanged(actions.showQueue);
    // The others open later from the demo window's next-scenario control.
    if (!actions.showQueue.empty() && services_.openDemo) services_.openDemo(actions.showQueue.front());
}

void PackageView::applyDetailsOption() {
    if (!package_ || !services_.detailsOption) return;
    std::vector<std::string> ids;
    for (const auto& scenario : scenarios_)
        ids.push_back(scenario.id);
    // The option is offered this page's scenario ids; an empty result leaves the page as it is.
    // The loop below turns the chosen id back into the scenario that showDetails needs.
    auto chosen = DetailsOption::take(services_.detailsOption(), ids);
    if (!chosen) return;
    for (const auto& scenario : scenarios_) {
        if (scenario.id == *chosen) {
            showDetails(scenario);
            return;
        }
    }
}

void PackageView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and do not count as the first appearance.
    if (appeared_ || event->spontaneous()) return;
    appeared_ = true;
    // The zero timer lets the current show event finish before a dialog opens on the page. Having
    // this as context drops the call if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { applyDetailsOption(); });
}

} // namespace dravik
