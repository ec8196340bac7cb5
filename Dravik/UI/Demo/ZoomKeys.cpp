#include "Dravik/UI/Demo/ZoomKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>
#include <optional>

#include "Dravik/Model/Demo/DemoZoom.h"

namespace dravik {

namespace {

constexpr double keyZoomIn = 1.25;
constexpr double keyZoomOut = 0.8;
constexpr double wheelStep = 1.15;
constexpr double pixelScrollRate = 0.01;

enum class KeyAction { zoomIn, zoomOut, reset, close };

// The eight keys, with Shift ignored (= and +, - and _, 0 and ) share a key) and the keypad's by their
// modifier.
std::optional<KeyAction> keyAction(const QKeyEvent& key) {
    bool keypad = key.modifiers().testFlag(Qt::KeypadModifier);
    switch (key.key()) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return KeyAction::zoomIn;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return KeyAction::zoomOut;
    case Qt::Key_0:
    case Qt::Key_ParenRight:
        return KeyAction::reset;
    // Keypad 0 with Num Lock off.
    case Qt::Key_Insert:
        return keypad ? std::optional(KeyAction::reset) : std::nullopt;
    case Qt::Key_Space:
    case Qt::Key_Escape:
        return KeyAction::close;
    default:
        return std::nullopt;
    }
}

} // namespace

ZoomKeys::ZoomKeys(QWidget* anchor, DemoZoom& zoom) : QObject(anchor), anchor_(anchor), zoom_(zoom) {
    setObjectName("zoom.keys");
    qApp->installEventFilter(this);
}

ZoomKeys::~ZoomKeys() {
    if (qApp) qApp->removeEventFilter(this);
}

bool ZoomKeys::eventFilter(QObject* watched, QEvent* event) {
    return handle(watched, event);
}

bool ZoomKeys::belongsToWindow(QObject* receiver) const {
    if (!anchor_) return false;
    QWidget* window = anchor_->window();
    if (auto* widget = qobject_cast<QWidget*>(receiver)) return widget->window() == window;
    if (auto* handle = qobject_cast<QWindow*>(receiver)) return window->windowHandle() == handle;
    return false;
}

bool ZoomKeys::handle(QObject* receiver, QEvent* event) {
    // The type first: every event of the application passes here.
    QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::Wheel) return false;
    if (!zoom_.shown().get()) return false;
    if (!belongsToWindow(receiver)) return false;
    auto* input = static_cast<QInputEvent*>(event);
    if (input->modifiers() & (Qt::MetaModifier | Qt::AltModifier)) return false;

    if (type == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
        bool precise = !wheel->pixelDelta().isNull();
        int dy = precise ? wheel->pixelDelta().y() : wheel->angleDelta().y();
        if (dy == 0) return false;
        double factor = precise ? std::exp(dy * pixelScrollRate) : (dy > 0 ? wheelStep : 1.0 / wheelStep);
        // The pointer in the window's coordinates, the space of the zoom's viewport.
        QPointF at = wheel->position();
        if (auto* widget = qobject_cast<QWidget*>(receiver)) at = widget->mapTo(widget->window(), at);
        zoom_.zoom(factor, ZoomPoint{at.x(), at.y()});
        // Accepted, or the application would hand it on to the parents as well.
        event->accept();
        return true;
    }

    auto* key = static_cast<QKeyEvent*>(event);
    std::optional<KeyAction> action = keyAction(*key);
    if (!action) return false;
    // Claimed before shortcuts are tried, so that no shortcut of the window takes the zoom's keys.
    if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    switch (*action) {
    case KeyAction::zoomIn:
        zoom_.zoom(keyZoomIn, std::nullopt);
        break;
    case KeyAction::zoomOut:
        zoom_.zoom(keyZoomOut, std::nullopt);
        break;
    case KeyAction::reset:
        zoom_.setScale(1.0);
        break;
    case KeyAction::close:
        zoom_.setShown(std::nullopt);
        break;
    }
    event->accept();
    return true;
}

} // namespace dravik
