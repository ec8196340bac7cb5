#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace dravik {

class DemoZoom;

// The zoom keys of one demo window: an application event filter that, while `DemoZoom::shown` is set and
// the event belongs to the window holding `anchor`, zooms with = + - _ 0 ) (and the keypad's), closes
// with Space and Escape, and zooms at the pointer with Ctrl and the wheel; it takes those events before
// the window sees them. Meta or Alt held lets everything through. A child of `anchor`; main thread.
class ZoomKeys : public QObject {
  public:
    ZoomKeys(QWidget* anchor, DemoZoom& zoom);
    ~ZoomKeys() override;

    // Whether the event was used for the zoom and goes no further.
    bool handle(QObject* receiver, QEvent* event);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool belongsToWindow(QObject* receiver) const;

    QPointer<QWidget> anchor_;
    DemoZoom& zoom_;
};

} // namespace dravik
