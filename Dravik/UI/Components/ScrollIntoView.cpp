#include "Dravik/UI/Components/ScrollIntoView.h"

#include "Dravik/UI/Components/StreamText.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QLayout>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <vector>

namespace dravik {

namespace {

bool animationsOn = true;

constexpr const char* scrollAnimationName = "dravikScrollIntoView";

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
    // Each pass may change a width that changes a wrapped text's height: again until nothing moves. The
    // bound only guards against a layout that never settles.
    std::vector<QRect> before;
    for (int pass = 0; pass < 16; ++pass) {
        for (auto* text : content->findChildren<StreamText*>())
            text->flush();
        if (content->layout()) content->layout()->activate();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        std::vector<QRect> now{content->geometry()};
        for (auto* child : content->findChildren<QWidget*>())
            now.push_back(child->isVisible() ? QRect(child->mapTo(content, QPoint(0, 0)), child->size())
                                             : QRect());
        if (now == before) return;
        before = std::move(now);
    }
}

void scrollIntoView(QScrollArea* area, QWidget* target, Align align, int milliseconds) {
    if (!area || !target || !area->widget()) return;
    QWidget* content = area->widget();
    if (target != content && !content->isAncestorOf(target)) return;
    settleLayout(area);
    const int top = target->mapTo(content, QPoint(0, 0)).y();
    const int viewHeight = area->viewport()->height();
    int wanted = align == Align::top ? top : top + target->height() - viewHeight;
    QScrollBar* bar = area->verticalScrollBar();
    wanted = std::clamp(wanted, bar->minimum(), std::max(bar->minimum(), bar->maximum()));
    if (auto* running = bar->findChild<QPropertyAnimation*>(scrollAnimationName)) {
        running->stop();
        running->deleteLater();
    }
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

} // namespace dravik
