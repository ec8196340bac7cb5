#include "Dravik/UI/Components/ScrollIntoView.h"

#include "Dravik/UI/Components/StreamText.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <optional>
#include <vector>

namespace dravik {

namespace {

bool animationsOn = true;

constexpr const char* scrollAnimationName = "dravikScrollIntoView";

// What a scroll brings into view: one widget at an edge of the view, or the stretch from the top of `first`
// to the bottom of `last`, whole where it fits.
struct Aim {
    QPointer<QWidget> first;
    QPointer<QWidget> last;
    std::optional<Align> align;
};

// The scroll animation under way on `bar`, if any.
QPropertyAnimation* runningScroll(QScrollBar* bar) {
    auto* animation = bar->findChild<QPropertyAnimation*>(scrollAnimationName, Qt::FindDirectChildrenOnly);
    return animation && animation->state() == QAbstractAnimation::Running ? animation : nullptr;
}

void stopScroll(QScrollBar* bar) {
    auto* running = bar->findChild<QPropertyAnimation*>(scrollAnimationName, Qt::FindDirectChildrenOnly);
    if (!running) return;
    // Unnamed: the next scroll never takes it for its own before it is gone.
    running->setObjectName(QString());
    running->stop();
    running->deleteLater();
}

// Where the bar stands for `aim` as the content is laid out now, within what it can scroll.
int wantedValue(QScrollArea* area, const Aim& aim) {
    QWidget* content = area->widget();
    QScrollBar* bar = area->verticalScrollBar();
    const int top = aim.first->mapTo(content, QPoint(0, 0)).y();
    const int bottom = aim.last->mapTo(content, QPoint(0, aim.last->height())).y();
    const int room = area->viewport()->height();
    int wanted = 0;
    if (aim.align) {
        wanted = *aim.align == Align::top ? top : bottom - room;
    } else {
        // Where the view stands, or where the scroll under way takes it.
        auto* running = runningScroll(bar);
        const int shown = running ? running->endValue().toInt() : bar->value();
        if (top >= shown && bottom <= shown + room)
            wanted = shown;
        else
            wanted = bottom - top <= room ? bottom - room : top;
    }
    return std::clamp(wanted, bar->minimum(), std::max(bar->minimum(), bar->maximum()));
}

// Keeps an aim in view as the layout changes: the content's size (a text grown, drawn late or wrapped anew
// at another width), its layout, the view's size or the aimed widgets' own. Each change is followed once
// the layout it starts has settled, on whichever turn that is. It lives on the area's scroll bar until
// another scroll of the area replaces it or something else moves the bar: the presenter's wheel, drag or
// keys, or a program's own scroll.
class ViewKeeper : public QObject {
  public:
    ViewKeeper(QScrollArea* area, Aim aim, int placed)
        : QObject(area->verticalScrollBar()), area_(area), aim_(std::move(aim)), placed_(placed) {
        QScrollBar* bar = area->verticalScrollBar();
        for (QObject* watched :
             {static_cast<QObject*>(area->widget()), static_cast<QObject*>(area->viewport()),
              static_cast<QObject*>(aim_.first.data()), static_cast<QObject*>(aim_.last.data())})
            if (watched) watched->installEventFilter(this);
        QObject::connect(bar, &QAbstractSlider::actionTriggered, this, [this] { stop(); });
        QObject::connect(bar, &QAbstractSlider::valueChanged, this, [this](int value) {
            if (isOthers(value)) stop();
        });
    }

    // Keeps nothing from now on, even before it is gone.
    void stop() {
        if (stopped_) return;
        stopped_ = true;
        QObject::disconnect(parent(), nullptr, this, nullptr);
        deleteLater();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (stopped_) return false;
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::LayoutRequest:
        case QEvent::Show:
            follow();
            break;
        case QEvent::Move:
            // The content moves as the view scrolls; an aimed widget moves within it as the layout changes.
            if (area_ && watched != area_->widget() && watched != area_->viewport()) follow();
            break;
        default:
            break;
        }
        return false;
    }

  private:
    // Once the events this change started have run: a layout goes on changing over several turns.
    void follow() {
        if (following_) return;
        following_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                following_ = false;
                keep();
            },
            Qt::QueuedConnection);
    }

    void keep() {
        if (stopped_) return;
        if (!area_ || !area_->widget() || !aim_.first || !aim_.last) return stop();
        // Nothing to keep in view while it is not shown.
        if (!aim_.first->isVisible() || !aim_.last->isVisible()) return;
        settleLayout(area_);
        const int wanted = wantedValue(area_, aim_);
        QScrollBar* bar = area_->verticalScrollBar();
        placed_ = wanted;
        if (auto* running = runningScroll(bar)) {
            running->setEndValue(wanted);
            return;
        }
        bar->setValue(wanted);
    }

    // Whether the bar was moved by something other than this keeping: its own scroll under way, where it
    // placed the bar, and the bar held within a range that shrank under it are its own.
    bool isOthers(int value) const {
        if (!area_) return false;
        QScrollBar* bar = area_->verticalScrollBar();
        if (runningScroll(bar) || value == placed_) return false;
        return !(value < placed_ && value == bar->maximum());
    }

    QPointer<QScrollArea> area_;
    Aim aim_;
    // Where this keeping last put, or is taking, the bar.
    int placed_;
    bool following_ = false;
    bool stopped_ = false;
};

void scrollToAim(QScrollArea* area, Aim aim, int milliseconds) {
    if (!area || !aim.first || !aim.last || !area->widget()) return;
    QWidget* content = area->widget();
    for (QWidget* widget : {aim.first.data(), aim.last.data()})
        if (widget != content && !content->isAncestorOf(widget)) return;
    QScrollBar* bar = area->verticalScrollBar();
    // A new scroll replaces the keeping of the last one.
    const QObjectList children = bar->children();
    for (QObject* child : children)
        delete dynamic_cast<ViewKeeper*>(child);
    settleLayout(area);
    const int wanted = wantedValue(area, aim);
    stopScroll(bar);
    new ViewKeeper(area, std::move(aim), wanted);
    if (!animationsOn || milliseconds <= 0 || bar->value() == wanted) {
        bar->setValue(wanted);
        return;
    }
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setObjectName(scrollAnimationName);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(bar->value());
    animation->setEndValue(wanted);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

void setAnimationsEnabled(bool enabled) {
    animationsOn = enabled;
}

bool animationsEnabled() {
    return animationsOn;
}

void settleLayout(QScrollArea* area) {
    QWidget* content = area ? area->widget() : nullptr;
    if (!content) return;
    // A resizable area sizes its content itself, at its own width, once the pending layout requests reach
    // it; sizing the content to its hint here would wrap its text at another width and leave the scroll
    // range short of the new rows.
    if (!area->widgetResizable()) {
        for (auto* text : content->findChildren<StreamText*>())
            text->flush();
        content->adjustSize();
        return;
    }
    // A changed size travels up one layout per posted request, and the requests posted while the posted ones
    // are sent wait for the next turn: so every layout is laid out here, the innermost first, each passing
    // its new size to the one around it, and then the area sizes the content. Each pass may change a width
    // that changes a wrapped text's height: again until no layout was redone and nothing moved. The bound
    // only guards against a layout that never settles.
    std::vector<QRect> before;
    for (int pass = 0; pass < 16; ++pass) {
        for (auto* text : content->findChildren<StreamText*>())
            text->flush();
        // Children come after their parents in this list: backwards, each layout after those inside it.
        const QList<QWidget*> widgets = content->findChildren<QWidget*>();
        bool redone = false;
        for (auto widget = widgets.rbegin(); widget != widgets.rend(); ++widget)
            if (QLayout* layout = (*widget)->layout()) redone = layout->activate() || redone;
        if (content->layout()) redone = content->layout()->activate() || redone;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        std::vector<QRect> now{content->geometry()};
        for (auto* child : widgets)
            now.push_back(child->isVisible() ? QRect(child->mapTo(content, QPoint(0, 0)), child->size())
                                             : QRect());
        if (!redone && now == before) return;
        before = std::move(now);
    }
}

void scrollIntoView(QScrollArea* area, QWidget* target, Align align, int milliseconds) {
    scrollToAim(area, Aim{target, target, align}, milliseconds);
}

void bringIntoView(QScrollArea* area, QWidget* first, QWidget* last, int milliseconds) {
    scrollToAim(area, Aim{first, last, std::nullopt}, milliseconds);
}

} // namespace dravik
