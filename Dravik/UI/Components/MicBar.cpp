/*
 * Lays out a symbol, a level meter, a clock and a stop button in one row on a faint red ground.
 * The owner pushes new values through setLevel() and setSeconds(), which pass them to the child
 * widgets, and hears of a click through the onStop callback. Painting is shared with the meter:
 * the meter draws the fill inside its track, and paintEvent() here draws what runs past it.
 */
#include "Dravik/UI/Components/MicBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "Dravik/UI/Components/EqualDigitsText.h"
#include "Dravik/UI/Components/LevelMeter.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnSupport/Format.h"

namespace dravik {

MicBar::MicBar(double level, double seconds, QColor tint, std::function<void()> onStop, QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)), onStop_(std::move(onStop)) {
    setObjectName("micBar");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const QColor red = Theme::color(SystemColor::red);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(spacing);
    auto* symbol = new QLabel(this);
    const int symbolSize = Theme::pixelSize(TextStyle::title);
    symbol->setPixmap(SymbolIcon::pixmap("mic.fill", symbolSize, red, devicePixelRatioF()));
    SymbolIcon::markSymbol(symbol, "mic.fill");
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    // The only item with a stretch factor, so the meter takes the width the others leave.
    meter_ = new LevelMeter(tint_, this);
    row->addWidget(meter_, 1, Qt::AlignVCenter);
    time_ = new EqualDigitsText(Theme::font(TextStyle::title3), Theme::label(), this);
    time_->setObjectName("micTime");
    row->addWidget(time_, 0, Qt::AlignVCenter);
    stop_ = new QPushButton(SymbolIcon::icon("stop.fill", 14, Qt::white), stopTitle, this);
    SymbolIcon::markSymbol(stop_, "stop.fill");
    stop_->setObjectName("micStop");
    stop_->setFont(Theme::font(TextStyle::body, QFont::DemiBold));
    stop_->setCursor(Qt::PointingHandCursor);
    // The prominent style: filled red with white text, large.
    stop_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                        " border-radius: 8px; padding: 8px 16px; }"
                                        " QPushButton:pressed { background: %2; }")
                             .arg(Theme::groundUnderWhite(red).name(), Theme::groundUnderWhite(red).darker(120).name()));
    row->addWidget(stop_, 0, Qt::AlignVCenter);
    // An empty callback is allowed; the click then does nothing.
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (onStop_) onStop_();
    });
    // Both setters use child widgets, so they can run only once the meter and the clock exist.
    setLevel(level);
    setSeconds(seconds);
}

// The meter also updates its parent when the level changes, which repaints this bar and the
// overflow with it.
void MicBar::setLevel(double level) {
    meter_->setLevel(level);
}

void MicBar::setSeconds(double seconds) {
    time_->setText(QString::fromStdString(quarn::Format::clock(seconds)));
}

QString MicBar::timeText() const {
    return time_->text();
}

void MicBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    QColor ground = Theme::color(SystemColor::red);
    ground.setAlphaF(0.06f);
    painter.fillPath(shape, ground);
    // A loud level's fill runs on past the track; the meter draws the track's share itself.
    const QRectF track(meter_->geometry());
    // With a track 200 wide and a level of 1.2 the fill is 240, so 40 are left to draw here; at
    // 1.0 or less nothing is.
    const double fill = meter_->fillWidth();
    if (fill <= track.width()) return;
    // The whole fill is painted again so that its gradient lines up with the meter's, and the clip
    // keeps only the part beyond the track. Without it the fill would also lie under the meter and
    // show through its translucent colours.
    painter.setClipRect(QRectF(track.right(), 0, width() - track.right(), height()));
    LevelMeter::paintFill(painter, track, fill, tint_);
}

} // namespace dravik
