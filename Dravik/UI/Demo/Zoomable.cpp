/*
 * Connects a content widget to the zoom scope above it and opens its zoom from a corner button or
 * a double-click. `attach` puts an event filter on the content and the widgets below it, then
 * `resolveScope` registers the part and creates the button, which exists only while there is a
 * scope. Later events on the content lead back to `resolveScope` or `placeButton`. Opening just
 * writes the part's id to the scope's `DemoZoom`.
 */
#include "Dravik/UI/Demo/Zoomable.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QDynamicPropertyChangeEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "Dravik/Model/Demo/DemoZoom.h"
#include "Dravik/UI/Demo/ZoomScope.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

constexpr int openButtonInset = 8;
constexpr int openButtonPaddingX = 9;
constexpr int openButtonPaddingY = 5;
constexpr int openButtonSpacing = 4;
constexpr const char* openButtonSymbol = "arrow.up.left.and.arrow.down.right";

// "크게 보기" on a light translucent capsule: the part's own corner button.
class ZoomOpenButton : public QAbstractButton {
  public:
    explicit ZoomOpenButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName("zoom.open");
        setProperty("floating", true);
        setText(QStringLiteral("크게 보기"));
        SymbolIcon::markSymbol(this, openButtonSymbol);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
        // Comes after the font and text are set, because `sizeHint` measures both.
        resize(sizeHint());
    }

    QSize sizeHint() const override {
        QFontMetrics metrics(font());
        // `paintEvent` repeats this icon size and must stay in step. With a font height of 16 and
        // a text width of 50, the icon is 14 and the button 50 + 14 + 4 + 18 = 86 wide and 16 + 10
        // = 26 high.
        int icon = metrics.height() - 2;
        return {metrics.horizontalAdvance(text()) + icon + openButtonSpacing + 2 * openButtonPaddingX,
                metrics.height() + 2 * openButtonPaddingY};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the one-pixel outline inside the widget and sharp on its
        // straight edges.
        QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        QColor material = Theme::windowBackground();
        material.setAlphaF(isDown() ? 0.98f : 0.86f);
        painter.fillPath(path, material);
        QColor edge = Theme::separator();
        edge.setAlphaF(0.5f);
        painter.setPen(QPen(edge, 1));
        painter.drawPath(path);

        QFontMetrics metrics(font());
        int icon = metrics.height() - 2;
        QColor content = Theme::label();
        painter.drawPixmap(QPoint(openButtonPaddingX, (height() - icon) / 2),
                           SymbolIcon::pixmap(openButtonSymbol, icon, content, devicePixelRatioF()));
        painter.setPen(content);
        painter.setFont(font());
        int x = openButtonPaddingX + icon + openButtonSpacing;
        painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// One double-click reaches the filters of every widget it propagates through; it opens one part only.
struct OpenedBy {
    quint64 timestamp = 0;
    QPointF position;
};
OpenedBy lastDoubleClick;

} // namespace

Zoomable::Zoomable(QWidget* content, std::string id, MakeCopy makeCopy)
    : QObject(content), content_(content), id_(std::move(id)), makeCopy_(std::move(makeCopy)) {
    setObjectName("zoom.part");
}

Zoomable* Zoomable::attach(QWidget* content, std::string id, MakeCopy makeCopy) {
    auto* part = new Zoomable(content, std::move(id), std::move(makeCopy));
    part->watch(content);
    part->resolveScope();
    return part;
}

std::vector<Zoomable*> Zoomable::within(const QWidget* root) {
    std::vector<Zoomable*> parts;
    // The search takes every `QObject` and filters by `dynamic_cast`, as the parts have no
    // meta-object. Each part is a child of its content, so one attached to `root` itself is found
    // too.
    for (QObject* object : root->findChildren<QObject*>()) {
        if (auto* part = dynamic_cast<Zoomable*>(object)) parts.push_back(part);
    }
    return parts;
}

Zoomable::~Zoomable() {
    // Runs before the `QObject` base is destroyed, while the scope's weak pointer still compares
    // equal to this part.
    if (scope_) scope_->remove(this);
}

ZoomScope* Zoomable::scope() const {
    return scope_;
}

QAbstractButton* Zoomable::button() const {
    return static_cast<QAbstractButton*>(button_.data());
}

void Zoomable::watch(QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || widget == button_) return;
    // Installing the same filter again does not make it run twice, so a subtree may be watched
    // anew after a move.
    widget->installEventFilter(this);
    for (auto* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        watch(child);
}

void Zoomable::resolveScope() {
    ZoomScope* found = ZoomScope::of(content_);
    if (found == scope_) {
        // Shows and hides arrive here with an unchanged scope, and the list of visible parts still
        // has to follow them.
        if (scope_) scope_->scheduleRefresh();
        return;
    }
    if (scope_) scope_->remove(this);
    scope_ = found;
    if (!scope_) {
        delete button_.data();
        return;
    }
    scope_->add(this);
    if (!button_) {
        auto* button = new ZoomOpenButton(content_);
        QObject::connect(button, &QAbstractButton::clicked, this, [this] { open(); });
        button_ = button;
        // A child created after its parent is already on screen stays hidden until shown
        // explicitly.
        button->show();
    }
    placeButton();
}

void Zoomable::open() {
    if (scope_) scope_->zoom().setShown(id_);
}

void Zoomable::placeButton() {
    if (!button_) return;
    QSize size = button_->sizeHint();
    // A picture fitted into its widget is drawn on part of it: the button sits in that part's corner.
    QRect area = content_->rect();
    const QVariant drawn = content_->property(drawnAreaProperty);
    if (drawn.canConvert<QRect>() && !drawn.toRect().isEmpty())
        area = drawn.toRect().intersected(content_->rect());
    // `QRect::right` is left + width - 1, hence the + 1. For a 400×300 content and an 86×26 button
    // the corner is at x = 400 - 86 - 8 = 306, y = 300 - 26 - 8 = 266; a drawn area 300 wide
    // starting at x = 50 moves x to 256.
    button_->setGeometry(area.right() + 1 - size.width() - openButtonInset,
                         area.bottom() + 1 - size.height() - openButtonInset, size.width(), size.height());
    button_->raise();
}

bool Zoomable::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        // Widgets added later need the filter as well, or double-clicks they accept would not
        // reach this part.
        watch(static_cast<QChildEvent*>(event)->child());
        break;
    case QEvent::ChildPolished:
        // A new child is stacked above its older siblings and would cover the button.
        if (watched == content_ && button_) button_->raise();
        break;
    case QEvent::MouseButtonDblClick: {
        if (!scope_) break;
        auto* click = static_cast<QMouseEvent*>(event);
        // Nested parts can watch the same widget. The first filter to run records the click and
        // opens its part; the others see the same timestamp and position and stop. The position is
        // global because the local one changes from widget to widget.
        if (click->timestamp() == lastDoubleClick.timestamp &&
            click->globalPosition() == lastDoubleClick.position)
            break;
        lastDoubleClick = {click->timestamp(), click->globalPosition()};
        open();
        break;
    }
    default:
        break;
    }
    // The events below matter only on the content itself. The filter returns false on every path,
    // so watched widgets still receive their events.
    if (watched != content_) return false;
    switch (event->type()) {
    case QEvent::DynamicPropertyChange:
        if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == drawnAreaProperty)
            placeButton();
        break;
    // `ParentChange` reaches only the widget that was moved itself, not its descendants;
    // `installDemoZoom` therefore resolves the parts again when the window's content changes.
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        resolveScope();
        break;
    case QEvent::Resize:
        placeButton();
        break;
    default:
        break;
    }
    return false;
}

} // namespace dravik
