#include <QPointer>

#include "Dravik/UI/Demo/DemoSlots.h"
#include "Dravik/UI/Demo/DemoWindow.h"
#include "Dravik/UI/Demo/PresenterZoom.h"
#include "Dravik/UI/Demo/ZoomScope.h"
#include "Dravik/UI/Demo/Zoomable.h"

namespace dravik {

void installDemoZoom(DemoWindow& window) {
    PresenterZoom pieces = installPresenterZoom(window.middleRow(), window.zoom());
    // New flow screens and side panels: their parts find the scope again, however they were placed.
    QPointer<QWidget> row = window.middleRow();
    QPointer<ZoomScope> scope = pieces.scope;
    window.onContentChanged([row, scope] {
        if (!row || !scope) return;
        for (auto* part : Zoomable::within(row))
            part->resolveScope();
        scope->scheduleRefresh();
    });
}

} // namespace dravik
