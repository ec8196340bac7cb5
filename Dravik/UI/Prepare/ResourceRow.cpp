/*
 * Builds the line of one resource and keeps it in step with the session. The constructor creates
 * the widgets once and subscribes to the session's statuses; a status change runs redraw, which
 * computes a ResourceRowLook and writes it to the widgets only when it differs from the look last
 * shown. The settings button reads that stored look when clicked, so it opens the link on display
 * at that moment.
 */
#include "Dravik/UI/Prepare/ResourceRow.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Dravik/Model/Prepare/PrepareSession.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Shell/Workspace.h"

namespace dravik {

ResourceRow::ResourceRow(vel::ResourceID id, PrepareSession& session, Workspace* workspace, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), session_(session), workspace_(workspace) {
    setObjectName("resource.row");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    // The status symbol sits centred in a slot 18 wide.
    auto* slot = new QWidget(this);
    slot->setFixedWidth(18);
    auto* slotLayout = new QHBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    icon_ = new QLabel(slot);
    icon_->setObjectName("resource.icon");
    // Icon and spinner share the slot; redraw shows exactly one of them.
    spinner_ = new Spinner(14, slot);
    spinner_->setObjectName("resource.spinner");
    slotLayout->addWidget(icon_, 0, Qt::AlignCenter);
    slotLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    row->addWidget(slot, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(6);
    title_ = textLabel({}, TextStyle::callout, Theme::label(), QFont::Normal, this);
    title_->setObjectName("resource.title");
    size_ = textLabel({}, TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, this);
    size_->setObjectName("resource.size");
    titleLine->addWidget(title_, 0, Qt::AlignVCenter);
    titleLine->addWidget(size_, 0, Qt::AlignVCenter);
    titleLine->addStretch(1);
    column->addLayout(titleLine);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("resource.progress");
    // The bar counts in thousandths: a progress of 0.25 becomes the value 250 in redraw.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    column->addWidget(bar_);
    status_ = textLabel({}, TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, this);
    status_->setObjectName("resource.status");
    // A failure's whole text (the model server's reason runs to four lines): the row grows with it.
    status_->setWordWrap(true);
    column->addWidget(status_);
    row->addLayout(column, 1);

    settings_ = new QPushButton("설정 열기", this);
    settings_->setObjectName("resource.settings");
    // Inside a dialog a push button is auto-default, and Return could then press it.
    settings_->setAutoDefault(false);
    settings_->setFont(Theme::font(TextStyle::caption));
    QObject::connect(settings_, &QPushButton::clicked, this, [this] {
        // The connection is made once while look_ keeps changing, so link and workspace are
        // checked at the click.
        if (workspace_ && look_.settingsLink) workspace_->open(QUrl(qtext(*look_.settingsLink)));
    });
    row->addWidget(settings_, 0, Qt::AlignVCenter);

    // The callback captures the row, so the subscription must not outlast it.
    keepWhileAlive(this, session_.statuses().subscribe([this](const auto&) { redraw(); }));
    redraw();
}

void ResourceRow::redraw() {
    auto canOpen = [this](const std::string& link) {
        return workspace_ && workspace_->canOpen(QUrl(qtext(link)));
    };
    ResourceRowLook look =
        resourceRowLook(id_, session_.status(id_), session_.title(id_), session_.downloadBytes(id_), canOpen);
    // An empty title marks a row never drawn before. Without this test, a first look equal to the
    // default one would return early and leave the widgets' visibility unset.
    bool first = look_.title.empty();
    if (!first && look == look_) return;
    look_ = std::move(look);

    // A look without a symbol means work in progress, shown by the spinner.
    spinner_->setVisible(!look_.symbol);
    icon_->setVisible(look_.symbol.has_value());
    if (look_.symbol) {
        icon_->setPixmap(
            SymbolIcon::pixmap(*look_.symbol, 16, Theme::color(look_.tint), devicePixelRatioF()));
        SymbolIcon::markSymbol(icon_, *look_.symbol);
    } else {
        SymbolIcon::markSymbol(icon_, "");
    }
    title_->setText(qtext(look_.title));
    size_->setVisible(look_.size.has_value());
    size_->setText(look_.size ? qtext(*look_.size) : QString());
    bar_->setVisible(look_.progress.has_value());
    // The cast drops the fraction: 0.4567 gives 456.
    bar_->setValue(look_.progress ? static_cast<int>(*look_.progress * 1000) : 0);
    status_->setVisible(look_.statusLine.has_value());
    status_->setText(look_.statusLine ? qtext(*look_.statusLine) : QString());
    settings_->setVisible(look_.settingsLink.has_value());
}

} // namespace dravik
