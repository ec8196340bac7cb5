/*
 * Shows how far a playback has come, as a bar and as text. Both constructor and later updates go
 * through setPlayback, which stores the times, derives the fraction, sets the text and asks the
 * track to repaint. The track holds a reference to the owner's fraction, so a new value reaches it
 * without a call, but shows only after an update.
 */
#include "Dravik/UI/Components/PlaybackBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "Dravik/UI/Components/EqualDigitsText.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnSupport/Format.h"

namespace dravik {

namespace {

// A thin linear progress bar: the track, and the done part in the tint.
class ProgressTrack : public QWidget {
  public:
    // `fraction` is kept by reference: pass a variable that outlives the painting, not a
    // temporary.
    ProgressTrack(QColor tint, const double& fraction) : tint_(std::move(tint)), fraction_(fraction) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(trackHeight);
    }

    QSize sizeHint() const override { return {120, trackHeight}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = trackHeight / 2.0;
        QPainterPath track;
        track.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(track, Theme::quaternaryLabel());
        if (fraction_ <= 0) return;
        // Clipping to the track rounds the fill's left end, while its front edge stays straight
        // until it nears the right end. A width of 200 at 0.25 fills 50 pixels.
        painter.setClipPath(track);
        painter.fillRect(QRectF(0, 0, width() * fraction_, height()), tint_);
    }

  private:
    static constexpr int trackHeight = 4;
    QColor tint_;
    const double& fraction_;
};

} // namespace

PlaybackBar::PlaybackBar(double position, double duration, QColor tint, QWidget* parent)
    : QWidget(parent), position_(position), duration_(duration), tint_(std::move(tint)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    const QFont font = Theme::font(TextStyle::callout);
    auto* symbol = new QLabel;
    const int symbolSize = QFontMetrics(Theme::font(TextStyle::body)).height();
    symbol->setPixmap(SymbolIcon::pixmap("waveform", symbolSize, tint_, devicePixelRatioF()));
    SymbolIcon::markSymbol(symbol, "waveform");
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    bar_ = new ProgressTrack(tint_, fractionShown_);
    row->addWidget(bar_, 1, Qt::AlignVCenter);
    time_ = new EqualDigitsText(font, Theme::secondaryLabel());
    row->addWidget(time_, 0, Qt::AlignVCenter);
    // Comes last, since it uses both `bar_` and `time_`.
    setPlayback(position, duration);
}

void PlaybackBar::setPlayback(double position, double duration) {
    position_ = position;
    duration_ = duration;
    fractionShown_ = fraction(position, duration);
    // The cast holds because the constructor creates `time_` as this type.
    static_cast<EqualDigitsText*>(time_)->setText(timeText(position, duration));
    bar_->update();
}

double PlaybackBar::fraction(double position, double duration) {
    // Written as a negation so that a not-a-number duration is refused along with zero and
    // negative ones.
    if (!(duration > 0)) return 0;
    const double value = position / duration;
    // Not-a-number shows an empty bar.
    if (!(value > 0)) return 0;
    // Position 30 of 120 gives 0.25; 130 of 120 is held at 1.
    return std::min(value, 1.0);
}

// The position is not clamped here, so the text can pass the duration while the bar stays full.
QString PlaybackBar::timeText(double position, double duration) {
    return QString::fromStdString(quarn::Format::clock(position) + " / " + quarn::Format::clock(duration));
}

} // namespace dravik
