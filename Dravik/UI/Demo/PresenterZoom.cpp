/*
 * Creates the scope first because the layer is built on it, while the keys work straight from
 * `area` and `zoom`.
 */
#include "Dravik/UI/Demo/PresenterZoom.h"

#include "Dravik/UI/Demo/ZoomKeys.h"
#include "Dravik/UI/Demo/ZoomLayer.h"
#include "Dravik/UI/Demo/ZoomScope.h"

namespace dravik {

PresenterZoom installPresenterZoom(QWidget* area, DemoZoom& zoom) {
    ZoomScope* scope = ZoomScope::install(area, zoom);
    auto* layer = new ZoomLayer(*scope);
    auto* keys = new ZoomKeys(area, zoom);
    return {scope, layer, keys};
}

} // namespace dravik
