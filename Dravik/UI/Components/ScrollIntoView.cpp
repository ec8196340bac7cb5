#include "Dravik/UI/Components/ScrollIntoView.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QLayout>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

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

void scrollIntoView(QScrollArea* area, QWidget* target, Align align, int milliseconds) {
    if (!area || !target || !area->widget()) return;
    QWidget* content = area->widget();
    if (target != content && !content->isAncestorOf(target)) return;
    // The content may have been laid out for new rows only now. A resizable area sizes its content itself,
    // at its own width, once the pending layout requests reach it; sizing the content to its hint here would
    // wrap its text at another width and leave the scroll range short of the new rows.
    if (area->widgetResizable()) {
        for (int pass = 0; pass < 2; ++pass) {
            if (content->layout()) content->layout()->activate();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    } else {
        content->adjustSize();
    }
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
