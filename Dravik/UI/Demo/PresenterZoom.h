#pragma once

class QWidget;

namespace dravik {

class DemoZoom;
class ZoomKeys;
class ZoomLayer;
class ZoomScope;

// The presenter zoom of one demo window, laid over `area` (the middle row: flow screen and side panel).
struct PresenterZoom {
    ZoomScope* scope;
    ZoomLayer* layer;
    ZoomKeys* keys;
};

// Makes `area` the zoom scope of `zoom`, lays the zoom layer over it and installs the window's zoom keys;
// all three are children of `area`. `zoom` must outlive `area`'s children.
PresenterZoom installPresenterZoom(QWidget* area, DemoZoom& zoom);

} // namespace dravik
