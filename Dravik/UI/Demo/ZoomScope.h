#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dravik {

class DemoZoom;
class Zoomable;

// One registered zoomable part as the zoom layer sees it: its id, the part on screen, and how to build a
// second instance of it for the enlarged view.
struct ZoomItem {
    std::string id;
    QPointer<Zoomable> source;
    std::function<std::unique_ptr<QWidget>()> makeCopy;
};

// Makes a widget (the demo window's middle row) the zoom scope of a window's `DemoZoom`: the `Zoomable`
// parts below it register here, and it writes their ids to `DemoZoom::targets`, visible parts only, in
// depth-first widget order, duplicates kept. The list follows registrations, removals, shows and hides on
// the next turn of the event loop, so nothing is written while widgets are being torn down. A child of the
// widget it serves; main thread.
class ZoomScope : public QObject {
  public:
    // `zoom` must outlive the widget `area`'s children, or at least every turn of the event loop in which
    // `area` still exists.
    static ZoomScope* install(QWidget* area, DemoZoom& zoom);

    // The scope that serves `widget`: the nearest one on its ancestor chain (itself included), none when
    // the chain first passes a zoom barrier (the zoom layer) or has no scope.
    static ZoomScope* of(const QWidget* widget);
    // Marks `widget` as a zoom barrier: parts inside it belong to no scope.
    static void markBarrier(QWidget* widget);

    ~ZoomScope() override;

    QWidget* area() const { return area_; }
    DemoZoom& zoom() const { return zoom_; }

    // The visible registered parts in depth-first widget order, as last refreshed.
    const std::vector<ZoomItem>& items() const { return items_; }
    // `changed` runs after every refresh that changed the list of items; ends with `owner`.
    void onItemsChanged(QObject* owner, std::function<void()> changed);

    // Registration, used by `Zoomable`.
    void add(Zoomable* part);
    void remove(Zoomable* part);
    // Asks for a refresh on the next turn of the event loop; several requests make one refresh.
    void scheduleRefresh();
    // Refreshes at once (tests and the deferred refresh).
    void refresh();

  private:
    ZoomScope(QWidget* area, DemoZoom& zoom);

    struct Listener {
        QPointer<QObject> owner;
        std::function<void()> changed;
    };

    QWidget* area_;
    DemoZoom& zoom_;
    std::vector<QPointer<Zoomable>> parts_;
    std::vector<ZoomItem> items_;
    std::vector<Listener> listeners_;
    bool refreshPending_ = false;
};

} // namespace dravik
