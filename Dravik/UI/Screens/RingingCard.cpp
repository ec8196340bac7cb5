/*
 * Draws the incoming-call card and keeps its phone badge pulsing while the card is shown. The
 * constructor lays out the badge and texts and wires up one animation, which showEvent starts and
 * hideEvent stops. Each animation value goes through setScale, which stores it in scale_ and asks
 * for a repaint of the badge alone. The badge keeps no scale of its own and reads the card's while
 * painting.
 */
#include "Dravik/UI/Screens/RingingCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Dravik/Model/Screens/CallLook.h"
#include "Dravik/UI/Components/EqualDigitsText.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"

namespace dravik {

namespace {

// The green circle with the white phone, drawn at the card's pulse scale about its centre.
class RingBadge : public QWidget {
  public:
    explicit RingBadge(const RingingCard* card, QWidget* parent) : QWidget(parent), card_(card) {
        setFixedSize(RingingCard::badgeSize, RingingCard::badgeSize);
        SymbolIcon::markSymbol(this, "phone.fill");
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        // Moving the centre to the origin before scaling, and back after, keeps the badge in place
        // while it grows; scaling alone would work from the top-left corner.
        painter.translate(centre);
        painter.scale(card_->scale(), card_->scale());
        painter.translate(-centre);
        // The scaled-up badge must stay inside the frame.
        const double radius = RingingCard::badgeSize / 2.0 / CallLook::pulseHigh;
        // Half of 72 is 36 and the radius is 36 divided by pulseHigh, so at the peak of the pulse
        // the scaled circle is 36 again and just reaches the widget's edges.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(SystemColor::green));
        painter.drawEllipse(centre, radius, radius);
        auto symbol =
            SymbolIcon::pixmap("phone.fill", RingingCard::symbolSize, Qt::white, devicePixelRatioF());
        painter.drawPixmap(QRectF(centre.x() - RingingCard::symbolSize / 2.0,
                                  centre.y() - RingingCard::symbolSize / 2.0, RingingCard::symbolSize,
                                  RingingCard::symbolSize),
                           symbol, QRectF(symbol.rect()));
    }

  private:
    // Not owned: the card is also the badge's parent, so it is there whenever the badge paints.
    const RingingCard* card_;
};

} // namespace

RingingCard::RingingCard(QColor tint, QString number, QWidget* parent)
    : QWidget(parent), pulse_(new QVariantAnimation(this)), scale_(CallLook::pulseLow) {
    setObjectName("ringingCard");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(spacing);
    badge_ = new RingBadge(this, this);
    row->addWidget(badge_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(textLabel("전화가 왔어요", TextStyle::title, Theme::label(), QFont::Bold));
    // Digits of equal width, as a phone number is read.
    auto* numberLabel = new EqualDigitsText(Theme::font(TextStyle::title3), Theme::secondaryLabel());
    numberLabel->setText(number);
    numberLabel->setObjectName("ringingNumber");
    column->addWidget(numberLabel);
    row->addLayout(column);
    row->addStretch(1);
    row->addWidget(textLabel("AI가 받을 준비 중", TextStyle::body, tint), 0, Qt::AlignVCenter);

    pulse_->setStartValue(CallLook::pulseLow);
    pulse_->setEndValue(CallLook::pulseHigh);
    pulse_->setDuration(static_cast<int>(CallLook::pulseSeconds * 1000));
    pulse_->setEasingCurve(QEasingCurve::InOutQuad);
    // Swells and shrinks: each round runs the other way.
    connect(pulse_, &QVariantAnimation::finished, this, [this] {
        // finished comes at the end of a round, not when hideEvent stops the pulse midway, so
        // hiding the card does not set it going again.
        pulse_->setDirection(pulse_->direction() == QAbstractAnimation::Forward
                                 ? QAbstractAnimation::Backward
                                 : QAbstractAnimation::Forward);
        pulse_->start();
    });
    connect(pulse_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setScale(value.toDouble()); });
}

void RingingCard::setScale(double scale) {
    scale_ = scale;
    badge_->update();
}

void RingingCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    on_ = true;
    if (!animationsEnabled()) {
        // With animations off pulse_ never runs and sends no value, so the scale is set by hand.
        setScale(CallLook::pulseHigh);
        return;
    }
    // start() runs from the beginning of the current direction: a card hidden while shrinking
    // comes back at pulseHigh and shrinks again.
    if (pulse_->state() != QAbstractAnimation::Running) pulse_->start();
}

void RingingCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    pulse_->stop();
}

void RingingCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ground = Theme::color(SystemColor::green);
    ground.setAlphaF(0.08);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ground);
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

} // namespace dravik
