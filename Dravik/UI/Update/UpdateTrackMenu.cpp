/*
 * Offers the release tracks as clickable rows and ticks the one the checker follows. A click
 * passes the row's track to the checker and then runs the dismiss callback; it does not move the
 * tick itself. The tick comes back through the checker's track and showTrack, so a change made
 * elsewhere shows here too. The rows are made once, in the constructor, and belong to the menu as
 * child widgets; rows_ merely points at them.
 */
#include "Dravik/UI/Update/UpdateTrackMenu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "OTAUpdate/UpdateChecker.h"

namespace dravik {

namespace {

QLabel* menuText(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = textLabel(text, font, color, parent);
    // Clicks go through to the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Serves as both the width of the mark's column and the size of the checkmark. The width is fixed,
// so the titles stay aligned whether or not a row is ticked.
constexpr int markWidth = 14;

} // namespace

UpdateTrackMenu::Row::Row(ota::ReleaseTrack track, QString title, QString subtitle, QWidget* parent)
    : QAbstractButton(parent), track_(std::move(track)) {
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the pointer enters or leaves. The highlight in paintEvent
    // depends on that and would otherwise go stale.
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    mark_ = new QLabel(this);
    mark_->setFixedWidth(markWidth);
    mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    title_ = menuText(title, Theme::font(TextStyle::callout), Theme::label(), this);
    texts->addWidget(title_);
    texts->addWidget(menuText(subtitle, Theme::font(TextStyle::caption), Theme::secondaryLabel(), this));
    row->addLayout(texts);
    row->addStretch(1);
    setChecked(false);
}

// Hides the function of the same name in QAbstractButton, which is not virtual, as isChecked does
// too. The state lives in checked_, so a call through a QAbstractButton pointer would not move the
// checkmark.
void UpdateTrackMenu::Row::setChecked(bool checked) {
    checked_ = checked;
    SymbolIcon::markSymbol(mark_, checked ? "checkmark" : "");
    if (checked) {
        mark_->setPixmap(SymbolIcon::pixmap("checkmark", markWidth, Theme::accent(), devicePixelRatioF()));
    } else {
        mark_->clear();
    }
}

QString UpdateTrackMenu::Row::title() const {
    return title_->text();
}

void UpdateTrackMenu::Row::paintEvent(QPaintEvent*) {
    // The labels are child widgets and draw themselves, so a row without the pointer over it has
    // nothing to paint.
    if (!underMouse()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor hover = Theme::accent();
    hover.setAlphaF(0.10);
    painter.setBrush(hover);
    painter.drawRoundedRect(rect(), 5, 5);
}

UpdateTrackMenu::UpdateTrackMenu(ota::UpdateChecker& checker, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), checker_(checker), dismiss_(std::move(dismiss)) {
    setObjectName("update.trackMenu");
    setMinimumWidth(260);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(2);
    auto* heading = menuText("업데이트 채널", Theme::font(TextStyle::caption, QFont::DemiBold),
                             Theme::secondaryLabel(), this);
    heading->setContentsMargins(0, 0, 0, 4);
    column->addWidget(heading);

    auto addRow = [this, column](ota::ReleaseTrack track, QString title, QString subtitle, const char* name) {
        auto* row = new Row(std::move(track), std::move(title), std::move(subtitle), this);
        row->setObjectName(name);
        connect(row, &QAbstractButton::clicked, this, [this, row] {
            // The row already ticked takes the same path, so switchTrack may be given the track
            // that is followed now.
            checker_.switchTrack(row->track());
            if (dismiss_) dismiss_();
        });
        column->addWidget(row);
        rows_.push_back(row);
    };
    addRow(ota::ReleaseTrack::publicTrack(), "public", "리셀러에게 나가는 빌드 — 알림만",
           "update.track.public");
    addRow(ota::ReleaseTrack::beta(), "beta", "사내 시험 빌드 — 자동 업데이트", "update.track.beta");
    // Without a valid slug the menu has two rows. A slug of "login-fix" adds a third, titled
    // "branch login-fix".
    if (auto slug = ota::ReleaseTrack::validSlug(checker_.branchSlug())) {
        addRow(ota::ReleaseTrack::branch(*slug), QString::fromStdString("branch " + *slug),
               "이 빌드를 만든 브랜치", "update.track.branch");
    }
    // Comes after the rows are made, so that showTrack finds them all whenever it is called.
    follow<ota::ReleaseTrack>(this, checker_.track(),
                              [this](const ota::ReleaseTrack& track) { showTrack(track); });
}

void UpdateTrackMenu::showTrack(const ota::ReleaseTrack& track) {
    // Visits every row, so the old tick is cleared in the same pass that sets the new one. A track
    // with no row here, such as another branch, leaves them all unticked.
    for (Row* row : rows_)
        row->setChecked(row->track() == track);
}

} // namespace dravik
