/*
 * Turns the lease's observable loss into a banner: each value goes through `present`, which sets
 * name, text and visibility together. The row of symbol and text is built once and stays; only the
 * text changes.
 */
#include "Dravik/UI/Shell/LeaseBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnAI/Lease/LocalModelLease.h"

namespace dravik {

LeaseBanner::LeaseBanner(quarn::LocalModelLease& lease, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    SymbolIcon::markSymbol(symbol, "memorychip");
    int size = Theme::pixelSize(TextStyle::callout) + 4;
    symbol->setPixmap(SymbolIcon::pixmap("memorychip", size, Theme::label(), devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    text_ = new QLabel(this);
    // Plain text, so that a holder's name containing markup characters appears as written.
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(Theme::font(TextStyle::callout));
    text_->setWordWrap(true);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    // Comes last because `follow` calls `present` at once, which already needs `text_`.
    follow<std::optional<quarn::LeaseHolder>>(
        this, lease.lostTo(), [this](const std::optional<quarn::LeaseHolder>& lostTo) { present(lostTo); });
}

void LeaseBanner::present(const std::optional<quarn::LeaseHolder>& lostTo) {
    setObjectName(lostTo ? "lease.lost" : "");
    text_->setText(lostTo ? QString::fromStdString(quarn::LocalModelLease::lostMessage(*lostTo)) : QString());
    // A banner that is a window of its own (before it is placed) is not shown by this.
    if (!isWindow() || !lostTo) setVisible(lostTo.has_value());
}

QString LeaseBanner::text() const {
    return text_->text();
}

// The opaque window background goes first, then yellow at 18 percent. The tint therefore always
// mixes with the same base colour, whatever lies behind the banner.
void LeaseBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor yellow = Theme::color(SystemColor::yellow);
    yellow.setAlphaF(0.18);
    painter.fillRect(rect(), Theme::windowBackground());
    painter.fillRect(rect(), yellow);
}

} // namespace dravik
