/*
 * Shows what a set of scenarios still needs and lets the user start, stop or retry the
 * preparation, which itself runs in the host. The constructor builds all fixed widgets once; after
 * that, changes of session, statuses or busy state lead to redraw(), which works out the whole
 * look again from the current session. Resource rows are the exception: they are tied to one
 * session and are rebuilt when it or their list changes. Missing languages are fetched by a
 * separate chain, one at a time, guarded by a step counter.
 */
#include "Dravik/UI/Prepare/PrepareSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "Dravik/Model/Prepare/LanguagePackInstaller.h"
#include "Dravik/Model/Prepare/PrepareSession.h"
#include "Dravik/UI/Shell/AppActivation.h"
#include "Dravik/UI/Prepare/ResourceRow.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "QuarnSupport/Format.h"

namespace dravik {

namespace {

SymbolLabel* sheetLabel(const QString& text, const char* symbol, const QColor& color, QWidget* parent) {
    auto* label =
        new SymbolLabel(text, std::string(symbol), Theme::font(TextStyle::callout), color, color, parent);
    return label;
}

QString prominentStyle(const QColor& given) {
    const QColor tint = Theme::groundUnderWhite(given);
    // The disabled ground is the tint at 40 % opacity, so the colours are written as #AARRGGBB;
    // the plain #RRGGBB form would lose the alpha. A tint of #ff3366cc gives #663366cc when
    // disabled, and darker(120) divides its brightness by 1.2 when pressed, from 204 to 170.
    QColor faded = tint;
    faded.setAlphaF(0.4f);
    return QString("QPushButton { background: %1; color: white; border: none; border-radius: 7px;"
                   " padding: 6px 16px; font-weight: 600; }"
                   "QPushButton:pressed { background: %2; }"
                   "QPushButton:disabled { background: %3; color: rgba(255,255,255,0.8); }")
        .arg(tint.name(QColor::HexArgb), tint.darker(120).name(QColor::HexArgb), faded.name(QColor::HexArgb));
}

} // namespace

// `host` must not be null: it is dereferenced for the other constructor before the pointer is
// stored. Moving the pointer afterwards leaves the object in place, so host_ stays valid.
PrepareSheet::PrepareSheet(std::shared_ptr<PrepareHost> host, std::vector<vel::Scenario> scenarios,
                           QColor tint, PrepareSheetServices services, QWidget* parent)
    : PrepareSheet(*host, std::move(scenarios), std::move(tint), std::move(services), parent) {
    ownedHost_ = std::move(host);
}

// queue_ is chosen from the member services_, as the parameter has already been moved from;
// services_ therefore has to be declared before queue_.
PrepareSheet::PrepareSheet(PrepareHost& host, std::vector<vel::Scenario> scenarios, QColor tint,
                           PrepareSheetServices services, QWidget* parent)
    : QDialog(parent), host_(host), scenarios_(std::move(scenarios)), tint_(std::move(tint)),
      services_(std::move(services)),
      queue_(services_.queue ? *services_.queue : quarn::MainQueue::shared()) {
    if (!services_.languages) services_.languages = LanguagePackInstaller::system();
    setObjectName("prepare.sheet");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    // The dialog always takes the size its layout asks for, so it grows and shrinks by itself when
    // redraw() hides a part or changes the list's height.
    column->setSizeConstraint(QLayout::SetFixedSize);
    title_ = textLabel({}, TextStyle::title2, Theme::label(), QFont::Bold, this);
    title_->setObjectName("prepare.title");
    title_->setWordWrap(true);
    title_->setFixedWidth(sheetWidth - 48);
    column->addWidget(title_);

    body_ = new QWidget(this);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(14);
    column->addWidget(body_);

    summary_ = new QWidget(body_);
    summary_->setObjectName("prepare.summary");
    auto* summary = new QHBoxLayout(summary_);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(18);
    downloadSize_ = sheetLabel({}, "arrow.down.circle", Theme::label(), summary_);
    downloadSize_->setObjectName("prepare.download");
    duration_ = sheetLabel({}, "clock", Theme::label(), summary_);
    duration_->setObjectName("prepare.duration");
    freeSpace_ = sheetLabel({}, "internaldrive", Theme::label(), summary_);
    freeSpace_->setObjectName("prepare.free");
    summary->addWidget(downloadSize_);
    summary->addWidget(duration_);
    summary->addWidget(freeSpace_);
    summary->addStretch(1);
    body->addWidget(summary_);

    list_ = new QScrollArea(body_);
    list_->setObjectName("prepare.list");
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    // A permanent scroll bar keeps the width left for the rows the same whether or not the list
    // overflows.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listContent_ = new QWidget;
    listLayout_ = new QVBoxLayout(listContent_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(8);
    QColor green = Theme::color(SystemColor::green);
    allReady_ = sheetLabel("모두 준비돼 있어요", "checkmark.circle", green, listContent_);
    allReady_->setObjectName("prepare.allReady");
    listLayout_->addWidget(allReady_);
    listLayout_->addStretch(1);
    list_->setWidget(listContent_);
    list_->setFixedHeight(listMinimumHeight);
    body->addWidget(list_);

    QColor red = Theme::color(SystemColor::red);
    diskWarning_ =
        sheetLabel("디스크 공간이 모자라요 — 준비 현황에서 모델을 다시 고르거나 공간을 비워 주세요",
                   "exclamationmark.triangle", red, body_);
    diskWarning_->setObjectName("prepare.diskWarning");
    diskWarning_->textLabel()->setWordWrap(true);
    body->addWidget(diskWarning_);

    languages_ = new QWidget(body_);
    languages_->setObjectName("prepare.languages");
    auto* languages = new QHBoxLayout(languages_);
    languages->setContentsMargins(0, 0, 0, 0);
    languagesText_ = sheetLabel({}, "character.bubble", Theme::label(), languages_);
    languagesText_->setObjectName("prepare.languagesText");
    fetchButton_ = new QPushButton("언어 받기", languages_);
    fetchButton_->setObjectName("prepare.fetchLanguages");
    // Buttons in a QDialog are auto-default unless told otherwise, and Return could then press one
    // of them. With this off on all three, only the default that redraw() gives the close button
    // counts.
    fetchButton_->setAutoDefault(false);
    fetchButton_->setFont(Theme::font(TextStyle::callout));
    QObject::connect(fetchButton_, &QPushButton::clicked, this, [this] { fetchLanguages(); });
    languages->addWidget(languagesText_);
    languages->addStretch(1);
    languages->addWidget(fetchButton_);
    body->addWidget(languages_);

    buttons_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(buttons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    spinner_ = new Spinner(14, buttons_);
    spinner_->setObjectName("prepare.spinner");
    busyText_ = textLabel("준비하는 중…", TextStyle::body, Theme::secondaryLabel(), QFont::Normal, buttons_);
    busyText_->setObjectName("prepare.busy");
    close_ = new QPushButton(buttons_);
    close_->setObjectName("prepare.close");
    close_->setAutoDefault(false);
    QObject::connect(close_, &QPushButton::clicked, this, [this] { reject(); });
    action_ = new QPushButton(buttons_);
    action_->setObjectName("prepare.action");
    action_->setAutoDefault(false);
    action_->setMinimumHeight(32);
    // One button serves start, retry and stop. The handler reads look_ at the moment of the click,
    // so it does what the last drawing offered.
    QObject::connect(action_, &QPushButton::clicked, this, [this] {
        if (look_.action == PrepareSheetLook::Action::stop) {
            stop();
        } else if (look_.action != PrepareSheetLook::Action::none) {
            start();
        }
    });
    buttons->addWidget(spinner_);
    buttons->addWidget(busyText_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    buttons->addWidget(action_);
    column->addWidget(buttons_);

    sessionWatch_ = host_.observeSession([this] {
        followSession();
        redraw();
    });
    if (services_.activation) {
        activationWatch_ = services_.activation->onBecameActive([this] { appDidBecomeActive(); });
    } else {
        activationWatch_ = host_.observeActivation([this] { appDidBecomeActive(); });
    }
    // The first drawing comes last because redraw() touches nearly every widget built above.
    followSession();
    redraw();
}

PrepareSheet::~PrepareSheet() {
    *alive_ = false;
}

// Moves the two watches from the old session to the current one and drops all rows. It draws
// nothing itself, so callers run redraw() right after it to fill the list again.
void PrepareSheet::followSession() {
    statusesWatch_.cancel();
    busyWatch_.cancel();
    // Rows read the session they were made with; a new session gets new rows.
    setRows({});
    PrepareSession* session = host_.session();
    if (!session) return;
    statusesWatch_ = session->statuses().subscribe([this](const auto&) { redraw(); });
    busyWatch_ = session->busy().subscribe([this](const bool&) { redraw(); });
}

std::vector<vel::ResourceID> PrepareSheet::rowIDs() const {
    std::vector<vel::ResourceID> ids;
    for (const ResourceRow* row : rows_)
        ids.push_back(row->id());
    return ids;
}

// Equal ids in equal order leave the rows alone, so the frequent redraws do not recreate widgets.
// Any difference, even in order alone, deletes and rebuilds them all. The comparison does not see
// a change of session, which is why followSession() empties the list first.
void PrepareSheet::setRows(const std::vector<vel::ResourceID>& ids) {
    if (ids == rowIDs()) return;
    for (ResourceRow* row : rows_)
        delete row;
    rows_.clear();
    PrepareSession* session = host_.session();
    if (!session) return;
    int index = 0;
    for (const auto& id : ids) {
        auto* row = new ResourceRow(id, *session, services_.workspace, listContent_);
        // Counting from 0 puts the rows in order above the "all ready" label and the stretch,
        // which stay at the end of the layout.
        listLayout_->insertWidget(index++, row);
        rows_.push_back(row);
    }
}

void PrepareSheet::redraw() {
    using Look = PrepareSheetLook;
    title_->setText(qtext(prepareSheetTitle(scenarios_)));
    PrepareSession* session = host_.session();
    body_->setVisible(session != nullptr);
    buttons_->setVisible(session != nullptr);
    if (!session) {
        setRows({});
        return;
    }
    // Nothing is cached: the preview reads the free space anew on every drawing.
    vel::PreparePreview preview = session->preview(scenarios_);
    std::vector<std::vector<vel::Requirement>> requirements;
    for (const auto& scenario : scenarios_)
        requirements.push_back(session->requirements(scenario));
    // Kept apart from the preview's items because the language line below looks at all listed
    // resources, even when the list shows just the items not yet ready.
    std::vector<vel::ResourceID> every = listedResources(requirements);
    bool busy = session->busy().get();
    bool shortOfDisk = isShortOfDisk(preview);
    // start() sets started_ and nothing here clears it, so the look can differ between a sheet
    // never started and one whose run has ended or been stopped.
    look_ = prepareSheetLook(started_, busy, preview.items.empty(), shortOfDisk);

    summary_->setVisible(look_.showsSummary);
    downloadSize_->setText(qtext("받을 크기 " + quarn::Format::size(preview.totalBytes)));
    duration_->setText(qtext("예상 " + quarn::Format::duration(preview.estimatedSeconds)));
    freeSpace_->setText(qtext("디스크 여유 " + quarn::Format::size(preview.freeBytes)));
    QColor freeColor = shortOfDisk ? Theme::color(SystemColor::red) : Theme::label();
    freeSpace_->setColors(freeColor, freeColor);
    freeSpace_->setProperty("short", shortOfDisk);

    std::vector<vel::ResourceID> listed;
    if (look_.list == Look::List::itemsNotReady) {
        for (const auto& item : preview.items)
            listed.push_back(item.id);
    } else {
        listed = every;
    }
    setRows(listed);
    allReady_->setVisible(look_.showsAllReady);
    diskWarning_->setVisible(look_.showsDiskWarning);

    std::vector<std::string> pending = pendingLanguages(every, session->statuses().get());
    languages_->setVisible(!pending.empty());
    languagesText_->setText(qtext(pendingLanguagesText(pending)));

    spinner_->setVisible(look_.showsBusy);
    busyText_->setVisible(look_.showsBusy);
    close_->setText(look_.close == Look::Close::continueInBackground ? "뒤에서 계속" : "닫기");
    close_->setDefault(look_.close == Look::Close::closeDefault);
    // With no action the button is hidden and the switch leaves its old text and style in place;
    // the next visible action sets all three again.
    action_->setVisible(look_.action != Look::Action::none);
    action_->setEnabled(look_.actionEnabled);
    switch (look_.action) {
    case Look::Action::start:
    case Look::Action::retry:
        action_->setText(look_.action == Look::Action::start ? "시작" : "다시 시도");
        action_->setIcon(SymbolIcon::icon("arrow.down.circle.fill", 16, Qt::white));
        action_->setStyleSheet(prominentStyle(tint_));
        break;
    case Look::Action::stop:
        action_->setText("멈추기");
        action_->setIcon(QIcon());
        action_->setStyleSheet({});
        break;
    case Look::Action::none:
        break;
    }

    // Measured only now, after the rows and the "all ready" label have been settled, as both
    // change the hint. Content between the two limits gets its exact height; a taller list
    // scrolls.
    int contentHeight = listContent_->sizeHint().height();
    list_->setFixedHeight(std::clamp(contentHeight, listMinimumHeight, listMaximumHeight));
}

void PrepareSheet::start() {
    if (!host_.session()) return;
    // Set before the host is called, so that a redraw set off by the session turning busy already
    // counts the sheet as started.
    started_ = true;
    host_.startPreparing(scenarios_);
    redraw();
}

void PrepareSheet::stop() {
    host_.cancelPreparing();
    redraw();
}

void PrepareSheet::fetchLanguages() {
    PrepareSession* session = host_.session();
    if (!session) return;
    std::vector<std::vector<vel::Requirement>> requirements;
    for (const auto& scenario : scenarios_)
        requirements.push_back(session->requirements(scenario));
    // The pending languages are worked out afresh on each click and replace whatever was still
    // queued.
    auto pending = pendingLanguages(listedResources(requirements), session->statuses().get());
    languageQueue_.assign(pending.begin(), pending.end());
    startNextLanguage();
}

// Takes one language, waits for its download and a session refresh, then calls itself. With
// languageStep_ at 0 and two languages queued, step 1 fetches the first, step 2 the second, and
// step 3 finds the queue empty and clears fetching_. A failed language has already left the queue,
// so this chain does not try it again.
void PrepareSheet::startNextLanguage() {
    unsigned step = ++languageStep_;
    if (languageQueue_.empty()) {
        fetching_.reset();
        return;
    }
    fetching_ = languageQueue_.front();
    languageQueue_.pop_front();
    std::weak_ptr<bool> alive = alive_;
    // A failed or refused download is not reported: the refresh shows what is still pending.
    services_.languages->prepare(*fetching_).then(queue_, [this, alive, step](quarn::Outcome<void>) {
        // The lifetime test comes first, since reading languageStep_ needs a living sheet. A
        // different step means that the sheet was closed or a newer chain began during the wait.
        // The refresh is a second wait, so its callback repeats both tests.
        if (!alive.lock() || step != languageStep_) return;
        host_.refreshSession([this, alive, step] {
            if (!alive.lock() || step != languageStep_) return;
            startNextLanguage();
        });
    });
}

// accept() and reject() both end here, so each way of closing stops the language chain: the raised
// step turns outstanding callbacks into no-ops. The preparation is not cancelled and can go on in
// the host.
void PrepareSheet::done(int result) {
    languageQueue_.clear();
    fetching_.reset();
    ++languageStep_;
    QDialog::done(result);
}

void PrepareSheet::appDidBecomeActive() {
    if (!isVisible()) return;
    PrepareSession* session = host_.session();
    if (!session || session->busy().get()) return;
    // The callback is empty because changed statuses reach redraw() through statusesWatch_.
    host_.refreshSession([] {});
}

} // namespace dravik
