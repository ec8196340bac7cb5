/*
 * Shows an optional message beside a warning symbol on a yellow ground and hides itself when there
 * is none. The constructor builds the symbol and label first, then follows the observable, whose
 * values go to present(); that order matters because present() writes to the label.
 */
#include "Dravik/UI/Shell/StateBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

StateBanner::StateBanner(const quarn::Observable<std::optional<std::string>>& notice, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    SymbolIcon::markSymbol(symbol, "exclamationmark.triangle");
    int size = Theme::pixelSize(TextStyle::callout) + 4;
    symbol->setPixmap(
        SymbolIcon::pixmap("exclamationmark.triangle", size, Theme::label(), devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    text_ = new QLabel(this);
    // Plain text keeps characters such as "<" in a message from being read as markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(Theme::font(TextStyle::callout));
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    follow<std::optional<std::string>>(this, notice,
                                       [this](const std::optional<std::string>& text) { present(text); });
}

void StateBanner::present(const std::optional<std::string>& text) {
    setObjectName(text ? "state.notice" : "");
    text_->setText(text ? QString::fromStdString(*text) : QString());
    // A banner that is a window of its own (before it is placed) is not shown by this.
    if (!isWindow() || !text) setVisible(text.has_value());
}

QString StateBanner::text() const {
    return text_->text();
}

void StateBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor yellow = Theme::color(SystemColor::yellow);
    yellow.setAlphaF(0.18);
    // The opaque background goes first because the yellow covers at only 18 percent: a background
    // channel of 255 under a yellow channel of 0 ends near 209.
    painter.fillRect(rect(), Theme::windowBackground());
    painter.fillRect(rect(), yellow);
}

} // namespace dravik
