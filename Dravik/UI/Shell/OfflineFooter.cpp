/*
 * Shows the online state above a clickable version line and opens the track menu from it. Both
 * lines follow observables and are refreshed on each change. A click travels from the button,
 * which has noted the modifier keys, through `versionClicked`, which decides, to `showTrackMenu`,
 * which allows one popup at a time.
 */
#include "Dravik/UI/Shell/OfflineFooter.h"

#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Update/UpdateTrackMenu.h"
#include "OTAUpdate/UpdateChecker.h"

namespace dravik {

namespace {

// The popover's frame around the track menu.
class TrackPopup : public QFrame {
  public:
    // A Qt::Popup closes itself on a click outside it, and closing deletes it.
    explicit TrackPopup(QWidget* parent) : QFrame(parent, Qt::Popup) {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName("update.trackPopup");
        setFrameShape(QFrame::StyledPanel);
        setAutoFillBackground(true);
    }
};

} // namespace

void OfflineFooter::VersionButton::mousePressEvent(QMouseEvent* event) {
    modifiers_ = event->modifiers();
    QPushButton::mousePressEvent(event);
}

// The base class emits `clicked` from inside its release handler, so the modifiers are stored
// before it is called. They replace those of the press: Alt held on press but let go before
// release counts as a plain click.
void OfflineFooter::VersionButton::mouseReleaseEvent(QMouseEvent* event) {
    modifiers_ = event->modifiers();
    QPushButton::mouseReleaseEvent(event);
}

// A click made from the keyboard brings no mouse event, so without this it would be judged by the
// modifiers of an earlier mouse click.
void OfflineFooter::VersionButton::keyPressEvent(QKeyEvent* event) {
    modifiers_ = event->modifiers();
    QPushButton::keyPressEvent(event);
}

OfflineFooter::OfflineFooter(const quarn::Observable<bool>& online, ota::UpdateChecker& checker,
                             BuildFacts facts, QWidget* parent)
    : QWidget(parent), checker_(checker), facts_(std::move(facts)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    version_ = new VersionButton(this);
    version_->setObjectName("app.version");
    version_->setFlat(true);
    version_->setCursor(Qt::PointingHandCursor);
    version_->setFont(Theme::font(TextStyle::caption2));
    version_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; }")
            .arg(Theme::tertiaryLabel().name()));
    connect(version_, &QPushButton::clicked, this, [this] { versionClicked(version_->clickModifiers()); });
    column->addWidget(version_, 0, Qt::AlignLeft);

    // The version button is already in the column; `showOnline` runs at once and inserts its line
    // at index 0, above it.
    follow<bool>(this, online, [this](const bool& value) { showOnline(value); });
    follow<ota::ReleaseTrack>(this, checker_.track(), [this](const ota::ReleaseTrack& track) {
        version_->setText(QString::fromStdString(facts_.versionLine(track)));
    });
}

void OfflineFooter::showOnline(bool online) {
    // The colour of a symbol label is fixed when it is made.
    QColor color = online ? Theme::secondaryLabel() : Theme::color(SystemColor::green);
    // Null on the first call, which delete accepts. Later the old label leaves the layout as it is
    // destroyed, so the new one takes index 0 again.
    delete online_;
    online_ = new SymbolLabel(online ? "인터넷 연결됨 · 시연은 쓰지 않음" : "인터넷 없이 동작 중",
                              std::string(online ? "wifi" : "wifi.slash"), Theme::font(TextStyle::caption),
                              color, color, this);
    online_->setObjectName("app.online");
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, online_);
}

void OfflineFooter::versionClicked(Qt::KeyboardModifiers modifiers) {
    if (!modifiers.testFlag(Qt::AltModifier)) return;
    if (!facts_.distribution().isSelfUpdating()) return;
    showTrackMenu();
}

void OfflineFooter::showTrackMenu() {
    // `popup_` is a QPointer and turns null once the closed popup is deleted, which lets the menu
    // open again.
    if (popup_) return;
    auto* popup = new TrackPopup(this);
    auto* frame = new QVBoxLayout(popup);
    frame->setContentsMargins(0, 0, 0, 0);
    // The menu's callback may run after the popup has gone; the guard is null then and nothing is
    // closed.
    QPointer<QWidget> guard = popup;
    frame->addWidget(new UpdateTrackMenu(checker_, [guard] {
        if (guard) guard->close();
    }));
    // The size must be settled first, because the position below depends on the height: with the
    // version line at y 800 and a popup 200 high, it opens at 596 and leaves a gap of 4.
    popup->adjustSize();
    // Above the version line, which sits at the foot of the window.
    QPoint anchor = version_->mapToGlobal(QPoint(0, 0));
    popup->move(anchor.x(), anchor.y() - popup->height() - 4);
    popup_ = popup;
    popup->show();
}

} // namespace dravik
