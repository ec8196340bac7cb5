/*
 * Builds and paints one clickable package card whose height follows its width. The constructor
 * lays out the child widgets once, and after that only the count label's text changes, through
 * setReadyCount. Layouts ask heightForWidth, which hands the question to the inner column and
 * applies a floor. Painting covers just the ground and the border; the children draw themselves on
 * top.
 */
#include "Dravik/UI/Pages/PackageCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Dravik/Model/Pages/PackageLook.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

// The parameter is moved into package_ first, and tint_ then reads its colour from the member.
// This relies on package_ being declared before tint_ in the class.
PackageCard::PackageCard(vel::VelPackage package, int readyCount, int total, QWidget* parent)
    : QAbstractButton(parent), package_(std::move(package)), tint_(tintColor(package_.color)) {
    setObjectName("home.package");
    setProperty("packageID", qtext(package_.id));
    setCursor(Qt::PointingHandCursor);
    // The pitch wraps, so a narrower card needs more height. The flag in the policy agrees with
    // hasHeightForWidth below.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->addWidget(new IconTile(package_.icon, tint_, 44, 11, Theme::pixelSize(TextStyle::title2) + 3, this),
                   0, Qt::AlignVCenter);
    top->addStretch(1);
    QFont countFont = Theme::font(TextStyle::caption);
    count_ = textLabel({}, countFont, Theme::secondaryLabel(), this);
    count_->setObjectName("home.package.count");
    // The sidebar shows the same count: the screen check compares the two.
    count_->setProperty("countKey", QString::fromStdString("package." + package_.id));
    top->addWidget(count_, 0, Qt::AlignVCenter);
    column->addLayout(top);

    auto* title = textLabel(qtext(package_.title), TextStyle::title3, Theme::label(), QFont::Bold, this);
    title->setObjectName("home.package.title");
    column->addWidget(title);
    pitch_ = new ClampedText(qtext(package_.pitch), Theme::font(TextStyle::callout), Theme::secondaryLabel(),
                             3, this);
    pitch_->setObjectName("home.package.pitch");
    column->addWidget(pitch_);
    if (package_.source) {
        auto* source = new SymbolLabel("블로그 사례 기반", std::string("quote.bubble"),
                                       Theme::font(TextStyle::caption), tint_, tint_, this);
        source->setObjectName("home.package.source");
        column->addWidget(source);
    }
    column->addStretch(1);
    // Runs after the last child is created, since findChildren sees only existing widgets. Without
    // it a press on the title or icon would land on that child instead of the button.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setReadyCount(readyCount, total);
}

void PackageCard::setReadyCount(int ready, int total) {
    count_->setText(qtext(readyCountText(ready, total)));
}

QString PackageCard::countText() const {
    return count_->text();
}

bool PackageCard::hasHeightForWidth() const {
    return true;
}

int PackageCard::heightForWidth(int width) const {
    // A short card is raised to the minimum: an inner height of 150 gives 170, while 190 stays
    // 190.
    return std::max(minimumHeight, layout()->heightForWidth(width));
}

QSize PackageCard::sizeHint() const {
    return {300, heightForWidth(300)};
}

void PackageCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1-pixel border on whole pixels, so its outer edge is not
    // cut off.
    QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, 14, 14);
    painter.fillPath(path, Theme::secondaryBackground());
    QColor border = tint_;
    border.setAlphaF(0.35f);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

} // namespace dravik
