/*
 * Shows a copy of one zoomable part over the screen it came from, scaled and scrolled. The shared
 * DemoZoom state leads: buttons, drags, pinches and clicks change it, and the layer follows its
 * shown part, scale and scroll request. sync picks the part and makes its copy, appear and
 * disappear fade the layer, and applyScale sizes the frame inside the scroll area. In return the
 * layer reports its scroll offset and the area's place in the window, so that state and picture
 * agree. The copy lives until the fade-out has ended or another part replaces it.
 */
#include "Dravik/UI/Demo/ZoomLayer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QFontMetrics>
#include <QGestureEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPinchGesture>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "Dravik/UI/Demo/ZoomScope.h"
#include "Dravik/UI/Demo/Zoomable.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

constexpr double backdropOpacity = 0.55;
constexpr double barOpacity = 0.45;
constexpr int layerInset = 32;
constexpr int layerBottomInset = 12;
constexpr int layerSpacing = 10;
constexpr double dragMinimum = 3.0;
// How far a pinch must leave 1.0 before it counts: 1.005 is still ignored, 1.02 starts zooming.
constexpr double pinchMinimum = 0.01;
constexpr int fadeMilliseconds = 150;

QColor white(double opacity) {
    QColor color(255, 255, 255);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// A plain button of the zoom bar: a symbol or a text in white, dimmed while disabled.
class ZoomBarButton : public QAbstractButton {
  public:
    ZoomBarButton(const char* name, std::optional<std::string> symbol, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)) {
        setObjectName(name);
        // A click on the bar takes no keyboard focus, in keeping with shownChanged, which clears
        // the focus when a part is shown.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        if (symbol_) SymbolIcon::markSymbol(this, *symbol_);
    }

    // Wide enough for "400%" in monospaced digits, and never under 44 points.
    void setMinimumTextWidth(int width) { minimumTextWidth_ = width; }

    // A symbol button is a square of the font's height plus 2. A text button keeps at least the
    // minimum width, so the bar does not shift when "100%" becomes "156%".
    QSize sizeHint() const override {
        QFontMetrics metrics(font());
        if (symbol_) return {metrics.height() + 2, metrics.height() + 2};
        return {std::max(minimumTextWidth_, metrics.horizontalAdvance(text())), metrics.height() + 2};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor content = white(isEnabled() ? (isDown() ? 0.7 : 1.0) : 0.35);
        if (symbol_) {
            int size = std::min(width(), height());
            painter.drawPixmap(QPoint((width() - size) / 2, (height() - size) / 2),
                               SymbolIcon::pixmap(*symbol_, size, content, devicePixelRatioF()));
            return;
        }
        painter.setPen(content);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

  private:
    std::optional<std::string> symbol_;
    int minimumTextWidth_ = 0;
};

// The bar under the zoom area: black at 0.45 in a capsule. Clicks on it are its own, not the backdrop's.
class ZoomBar : public QWidget {
  public:
    explicit ZoomBar(QWidget* parent) : QWidget(parent) { setObjectName("zoom.bar"); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        QRectF capsule(rect());
        path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        QColor ground(0, 0, 0);
        ground.setAlphaF(static_cast<float>(barOpacity));
        painter.fillPath(path, ground);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// The frame the copy is laid out in, behind it: a click here (on any part of the copy that does not take
// the click itself) closes the zoom, a drag of 3 points or more pans, a pinch zooms.
class ZoomContentFrame : public QWidget {
  public:
    ZoomContentFrame(ZoomLayer& layer, QWidget* parent) : QWidget(parent), layer_(layer) {
        setObjectName("zoom.content");
        grabGesture(Qt::PinchGesture);
    }

    // Null is allowed and means that there is no copy to place; dropCopy uses it before the copy
    // goes.
    void setCopy(QWidget* copy) {
        copy_ = copy;
        placeCopy();
    }

  protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::Gesture) return QWidget::event(event);
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // A cancelled pinch ends like a finished one, so the next pinch starts from the scale
            // of its own time. The other states report the total factor since the pinch began,
            // which is what pinchChanged expects.
            if (pinch->state() == Qt::GestureFinished || pinch->state() == Qt::GestureCanceled)
                layer_.pinchEnded();
            else
                layer_.pinchChanged(pinch->totalScaleFactor());
            gestures->accept(pinch);
        }
        return true;
    }
    void resizeEvent(QResizeEvent*) override { placeCopy(); }
    void mousePressEvent(QMouseEvent* event) override {
        // Other buttons are ignored, which lets the event travel on to the parent widgets.
        if (event->button() != Qt::LeftButton) return event->ignore();
        // Kept in global coordinates because the frame itself moves under the pointer while the
        // drag scrolls it; local positions would shift with it and make the drag jitter.
        pressedAt_ = event->globalPosition();
        dragging_ = false;
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressedAt_) return event->ignore();
        QPointF translation = event->globalPosition() - *pressedAt_;
        // Moving by (2, 2) is a distance of 2.8 and still a click; (3, 1) is 3.2 and a drag. Once
        // set, the flag stays until the release, so dragging back to the start does not close the
        // zoom.
        if (!dragging_ && std::hypot(translation.x(), translation.y()) >= dragMinimum) dragging_ = true;
        if (dragging_) layer_.dragChanged(translation);
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!pressedAt_ || event->button() != Qt::LeftButton) return event->ignore();
        pressedAt_.reset();
        // The press has two outcomes: a drag ends where it is, a click without one closes the
        // zoom.
        if (dragging_)
            layer_.dragEnded();
        else
            layer_.closeZoom();
        dragging_ = false;
        event->accept();
    }

  private:
    // The copy takes the frame's size within its own limits, centred.
    void placeCopy() {
        if (!copy_) return;
        // In a frame of 800 by 600 a copy at most 500 wide is laid out 500 by 600 and starts at x
        // = 150. The minimum is applied last, so it wins over the frame's size: a copy that needs
        // more room sticks out evenly on both sides.
        QSize laid = size().boundedTo(copy_->maximumSize()).expandedTo(copy_->minimumSize());
        copy_->setGeometry((width() - laid.width()) / 2, (height() - laid.height()) / 2, laid.width(),
                           laid.height());
    }

    ZoomLayer& layer_;
    // Turns null by itself when the copy is deleted, so a resize after that finds nothing to
    // place.
    QPointer<QWidget> copy_;
    // Set from a left press to its release; moves and releases without it are not part of a drag
    // here.
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

} // namespace

ZoomLayer::ZoomLayer(ZoomScope& scope) : QWidget(scope.area()), scope_(scope), zoom_(scope.zoom()) {
    setObjectName("zoom.layer");
    // Lies over the flow screen on purpose: the screen check counts no overlap with it.
    setProperty("floating", true);
    ZoomScope::markBarrier(this);
    // The layer paints a translucent backdrop itself; a system background underneath would hide
    // the screen below.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(layerInset, layerInset, layerInset, layerBottomInset);
    column->setSpacing(layerSpacing);

    area_ = new QScrollArea(this);
    area_->setObjectName("zoom.area");
    area_->setFrameShape(QFrame::NoFrame);
    // applyScale sets the frame's size. A resizable widget would be fitted to the viewport instead
    // and could not be larger than it by choice.
    area_->setWidgetResizable(false);
    area_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    area_->setAttribute(Qt::WA_NoSystemBackground);
    area_->viewport()->setAutoFillBackground(false);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame_ = new ZoomContentFrame(*this, nullptr);
    area_->setWidget(frame_);
    // Set after setWidget, which turns the automatic background on; the frame would then cover the
    // backdrop.
    frame_->setAutoFillBackground(false);
    area_->installEventFilter(this);
    column->addWidget(area_, 1);

    auto* bar = new ZoomBar(this);
    bar->setFont(Theme::font(TextStyle::callout));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 7, 14, 7);
    row->setSpacing(10);
    minus_ = new ZoomBarButton("zoom.minus", "minus.magnifyingglass", bar);
    auto* percent = new ZoomBarButton("zoom.percent", std::nullopt, bar);
    QFont digits(Theme::monospaceFontFamily);
    digits.setPixelSize(Theme::pixelSize(TextStyle::callout));
    percent->setFont(digits);
    percent->setMinimumTextWidth(std::max(44, QFontMetrics(digits).horizontalAdvance("400%")));
    percent_ = percent;
    plus_ = new ZoomBarButton("zoom.plus", "plus.magnifyingglass", bar);
    auto* divider = new QWidget(bar);
    divider->setObjectName("zoom.divider");
    divider->setFixedSize(1, 16);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, white(0.4));
    divider->setPalette(dividerPalette);
    hint_ = textLabel(QStringLiteral("Ctrl+스크롤 확대 · 드래그 이동 · Esc 닫기"), TextStyle::callout,
                      white(0.85));
    hint_->setObjectName("zoom.hint");
    for (QWidget* item : {static_cast<QWidget*>(minus_), static_cast<QWidget*>(percent_),
                          static_cast<QWidget*>(plus_), divider, static_cast<QWidget*>(hint_)})
        row->addWidget(item, 0, Qt::AlignVCenter);
    column->addWidget(bar, 0, Qt::AlignHCenter);

    // 0.8 and 1.25 are inverse factors, so a step in and a step out return to the same scale, as
    // with the zoom keys. No point is passed, unlike zooming at the pointer.
    QObject::connect(minus_, &QAbstractButton::clicked, this, [this] { zoom_.zoom(0.8, std::nullopt); });
    QObject::connect(percent_, &QAbstractButton::clicked, this, [this] { zoom_.setScale(1.0); });
    QObject::connect(plus_, &QAbstractButton::clicked, this, [this] { zoom_.zoom(1.25, std::nullopt); });
    // Whatever moves the scroll bars (a wheel, a drag or a scroll request), the position they
    // reach is written back to the state, where dragChanged reads its start.
    auto writeOffset = [this] {
        zoom_.setOffset({static_cast<double>(area_->horizontalScrollBar()->value()),
                         static_cast<double>(area_->verticalScrollBar()->value())});
    };
    QObject::connect(area_->horizontalScrollBar(), &QScrollBar::valueChanged, this, writeOffset);
    QObject::connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, writeOffset);

    QWidget* covered = scope.area();
    // The layer is a plain child, not part of the area's layout, so it must watch the area to keep
    // covering it.
    covered->installEventFilter(this);
    setGeometry(covered->rect());
    hide();

    // A part can come or go while it is shown; sync then finds its new source or fades the layer
    // out.
    scope.onItemsChanged(this, [this] { sync(); });
    follow<std::optional<std::string>>(
        this, zoom_.shown(), [this](const std::optional<std::string>& shown) { shownChanged(shown); });
    follow<double>(this, zoom_.scale(), [this](const double&) { applyScale(); });
    follow<std::optional<ZoomPoint>>(this, zoom_.scrollTo(),
                                     [this](const std::optional<ZoomPoint>&) { takeScrollRequest(); });
}

ZoomLayer::~ZoomLayer() {
    // qApp is null when the application object is destroyed before this widget.
    if (qApp) qApp->removeEventFilter(this);
    // The scroll bars move while the area is torn down, when the window's zoom state may be gone already.
    area_->horizontalScrollBar()->disconnect(this);
    area_->verticalScrollBar()->disconnect(this);
}

// The focus is cleared only when another part comes up; a repeated notice of the same id leaves it
// alone.
void ZoomLayer::shownChanged(const std::optional<std::string>& shown) {
    // Nothing keeps the keyboard while a part is shown: keys go to the window, and the zoom keys.
    if (shown && shown != lastShown_) {
        if (QWidget* active = QApplication::activeWindow()) {
            if (QWidget* focus = active->focusWidget()) focus->clearFocus();
        }
    }
    lastShown_ = shown;
    sync();
}

// Brings the layer in line with the shown id. It can be called at any time: an unchanged part
// keeps its copy, and an id without a living source counts as nothing shown.
void ZoomLayer::sync() {
    auto shown = zoom_.shown().get();
    const ZoomItem* item = nullptr;
    if (shown) {
        for (const auto& candidate : scope_.items()) {
            // The first entry with this id and a source wins; entries whose source is null are
            // passed over.
            if (candidate.id == *shown && candidate.source) {
                item = &candidate;
                break;
            }
        }
    }
    if (!item) {
        disappear();
        return;
    }
    // The comparison is by source widget, not by id, so the same id registered again by a new
    // widget gets a fresh copy. The old copy goes first, as dropCopy also clears shownPart_.
    if (!copy_ || shownPart_ != item->source) {
        dropCopy();
        shownPart_ = item->source;
        if (item->makeCopy) {
            std::unique_ptr<QWidget> made = item->makeCopy();
            if (made) {
                // Ownership passes from the unique_ptr to Qt: the frame becomes the parent.
                // Changing the parent hides a widget, hence the show call after it.
                copy_ = made.release();
                copy_->setParent(frame_);
                copy_->show();
            }
        }
        static_cast<ZoomContentFrame*>(frame_)->setCopy(copy_);
    }
    appear();
}

void ZoomLayer::appear() {
    // Takes back a fade-out under way: its finished handler hides the layer and drops the copy
    // only while leaving_ is set. Clicks are switched back on for the same case.
    leaving_ = false;
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    bool wasHidden = isHidden();
    setGeometry(parentWidget()->rect());
    raise();
    // Pinches over the zoom area, however deep in the copy they land.
    qApp->installEventFilter(this);
    // A hidden layer fades in, and one caught in a fade turns towards full opacity. A layer
    // already standing still gets no new fade, so a change of part does not flicker.
    if (wasHidden) {
        show();
        fade(1.0);
    } else if (fade_) {
        fade(1.0);
    }
    // Comes after show, because writeViewport reports nothing while the layer is hidden.
    applyScale();
    writeViewport();
}

void ZoomLayer::disappear() {
    // A gesture cut off by closing must not lend its starting scale or offset to the next part
    // shown.
    pinchStart_.reset();
    dragStart_.reset();
    // There is nothing to fade when the layer is hidden already, so the copy goes at once.
    if (isHidden()) {
        dropCopy();
        return;
    }
    // Further calls during the fade-out must not start it anew.
    if (leaving_) return;
    leaving_ = true;
    // The copy stays while the layer fades; clicks already go to what lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    qApp->removeEventFilter(this);
    fade(0.0);
}

void ZoomLayer::fade(double to) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    // Starts from the opacity now on screen: a fade-out stopped at 0.4 comes back from 0.4 without
    // a jump. Without an effect it starts at the opposite end, 0 for fading in and 1 for fading
    // out.
    double from = effect ? effect->opacity() : (to > 0.5 ? 0.0 : 1.0);
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(from);
    // Stopping an animation short of its end emits no finished signal, so the handler below does
    // not run for a fade that is replaced.
    if (fade_) fade_->stop();
    delete fade_;
    fade_ = new QVariantAnimation(this);
    fade_->setDuration(fadeMilliseconds);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    fade_->setStartValue(from);
    fade_->setEndValue(to);
    QObject::connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (auto* current = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect()))
            current->setOpacity(value.toDouble());
    });
    QObject::connect(fade_, &QVariantAnimation::finished, this, [this] {
        // Deleted later because this runs inside the animation's own signal. The pointer is
        // cleared at once, so appear sees that no fade is running.
        fade_->deleteLater();
        fade_ = nullptr;
        // Drawn without an effect when still: the copy's own widgets paint directly.
        setGraphicsEffect(nullptr);
        // A fade-in ends here; the rest is the true end of a zoom. The layer accepts the mouse
        // again for its next showing.
        if (!leaving_) return;
        leaving_ = false;
        hide();
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        dropCopy();
    });
    fade_->start();
}

void ZoomLayer::dropCopy() {
    shownPart_ = nullptr;
    // The frame lets go of the copy first, so a resize in between cannot place one that is about
    // to be deleted.
    static_cast<ZoomContentFrame*>(frame_)->setCopy(nullptr);
    if (copy_) {
        // Hidden now and deleted later: the copy disappears at once, while an event it may still
        // be handling can finish.
        copy_->hide();
        copy_->deleteLater();
        copy_ = nullptr;
    }
}

// At scale 1.5 an area of 800 by 600 gets a frame of 1200 by 900, and the label reads "150%".
void ZoomLayer::applyScale() {
    double scale = zoom_.scale().get();
    percent_->setText(QStringLiteral("%1%").arg(std::llround(scale * 100)));
    // The buttons go off at the ends of the range, minus at 1.0 and plus at 4.0.
    minus_->setEnabled(scale > 1.0);
    plus_->setEnabled(scale < 4.0);
    // At 1.0 the frame is exactly as large as the area. A scroll bar would take room from the view
    // and so call for the other one.
    auto policy = scale > 1.0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    area_->setHorizontalScrollBarPolicy(policy);
    area_->setVerticalScrollBarPolicy(policy);
    // Measured on the area and not on its viewport, which shrinks as scroll bars appear and would
    // make the frame's size depend on them.
    QSize size = area_->size();
    frame_->resize(static_cast<int>(std::lround(size.width() * scale)),
                   static_cast<int>(std::lround(size.height() * scale)));
}

// Reports the area in window coordinates, the same space in which ZoomKeys gives the pointer. With
// the layer at (0, 80) in the window and the inset of 32, the origin is (32, 112).
void ZoomLayer::writeViewport() {
    if (isHidden()) return;
    QPoint origin = area_->mapTo(window(), QPoint(0, 0));
    zoom_.setViewport({static_cast<double>(origin.x()), static_cast<double>(origin.y()),
                       static_cast<double>(area_->width()), static_cast<double>(area_->height())});
}

void ZoomLayer::takeScrollRequest() {
    auto request = zoom_.scrollTo().get();
    if (!request) return;
    // Cleared before it is carried out, so a later request for the same point counts as a new one.
    // A notice caused by the clearing ends at the check above.
    zoom_.setScrollTo(std::nullopt);
    // After this turn, when the frame for the new scale is laid out.
    QTimer::singleShot(0, this, [this, point = *request] { scrollTo(point); });
}

// The scroll bars clamp the values to their range, so a point past the edge ends at the edge; the
// offset written back is the position reached, not the one asked for.
void ZoomLayer::scrollTo(ZoomPoint point) {
    area_->horizontalScrollBar()->setValue(static_cast<int>(std::lround(point.x)));
    area_->verticalScrollBar()->setValue(static_cast<int>(std::lround(point.y)));
}

void ZoomLayer::pinchChanged(double magnification) {
    if (!pinchStart_) {
        if (std::abs(magnification - 1.0) < pinchMinimum) return;
        pinchStart_ = zoom_.scale().get();
    }
    // zoom takes a factor relative to the present scale, while magnification counts from the
    // pinch's start. Started at 1.5 with a magnification of 1.2, the goal is 1.8; at a present
    // scale of 1.65 the factor is 1.8 / 1.65, about 1.09.
    zoom_.zoom(*pinchStart_ * magnification / zoom_.scale().get(), std::nullopt);
}

void ZoomLayer::pinchEnded() {
    pinchStart_.reset();
}

void ZoomLayer::dragChanged(QPointF translation) {
    // The translation counts from the press, so the offset of that moment is kept for the whole
    // drag. From an offset of 200, dragging 50 to the right gives 150, and dragging 250 stops at
    // 0.
    if (!dragStart_) dragStart_ = zoom_.offset().get();
    scrollTo(
        {std::max(0.0, dragStart_->x - translation.x()), std::max(0.0, dragStart_->y - translation.y())});
}

void ZoomLayer::dragEnded() {
    dragStart_.reset();
}

// Only clears the state; the layer then leaves through shownChanged, sync and disappear, the same
// way as when a key closes the zoom.
void ZoomLayer::closeZoom() {
    zoom_.setShown(std::nullopt);
}

// One filter serves three sources: the covered area, the scroll area and, while a part is shown,
// the whole application. The first two are only observed and still handle their events themselves.
bool ZoomLayer::eventFilter(QObject* watched, QEvent* event) {
    QWidget* covered = parentWidget();
    if (watched == covered) {
        switch (event->type()) {
        case QEvent::Resize:
            setGeometry(covered->rect());
            break;
        case QEvent::Move:
            // When the covered area moves, the layer keeps its place inside it and gets no move
            // event of its own, yet its window coordinates change.
            writeViewport();
            break;
        case QEvent::ChildAdded:
        case QEvent::ChildPolished:
            // Widgets placed in the area later stay under the layer.
            if (!isHidden()) raise();
            break;
        default:
            break;
        }
        return false;
    }
    if (watched == area_) {
        if (event->type() == QEvent::Resize) {
            // The frame's size derives from the area's, so it must be computed again before the
            // new viewport is reported.
            applyScale();
            writeViewport();
        } else if (event->type() == QEvent::Move) {
            writeViewport();
        }
        return false;
    }
    // The application's events while showing: pinches on the trackpad over the zoom area.
    if (event->type() != QEvent::NativeGesture) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Pinches outside the zoom area, such as on the bar, pass through untouched.
    if (!widget || (widget != area_ && !area_->isAncestorOf(widget))) return false;
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
    case Qt::BeginNativeGesture:
        pinchMagnification_ = 1.0;
        break;
    case Qt::ZoomNativeGesture:
        // Each native event carries only the change since the last one, so the factors are
        // multiplied up: two events of 0.1 give 1.1 * 1.1 = 1.21, the total that pinchChanged
        // expects.
        pinchMagnification_ *= 1.0 + gesture->value();
        pinchChanged(pinchMagnification_);
        break;
    case Qt::EndNativeGesture:
        pinchMagnification_ = 1.0;
        pinchEnded();
        break;
    default:
        // Other gestures go on to their widget unchanged.
        return false;
    }
    // Accepted, or the application hands it on to every parent up to the window.
    event->accept();
    return true;
}

void ZoomLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor backdrop(0, 0, 0);
    backdrop.setAlphaF(static_cast<float>(backdropOpacity));
    painter.fillRect(rect(), backdrop);
}

void ZoomLayer::mousePressEvent(QMouseEvent* event) {
    // Remembers whether the press began on the backdrop with the left button; the release alone is
    // not enough to close.
    backdropPressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ZoomLayer::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged out of the layer and released there closes nothing.
    if (backdropPressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        closeZoom();
    backdropPressed_ = false;
    event->accept();
}

void ZoomLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layer's size and place both enter the viewport's window coordinates, so a resize and a
    // move each report it again.
    writeViewport();
}

void ZoomLayer::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    writeViewport();
}

} // namespace dravik
