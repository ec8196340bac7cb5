#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Dravik/Shell/app-base/AppTestSupport.h"
#include "Dravik/Shell/app-gui/GuiSupport.h"
#include "Dravik/Model/Demo/DemoZoom.h"
#include "Dravik/UI/Demo/PresenterZoom.h"
#include "Dravik/UI/Demo/ZoomKeys.h"
#include "Dravik/UI/Demo/ZoomLayer.h"
#include "Dravik/UI/Demo/ZoomScope.h"
#include "Dravik/UI/Demo/Zoomable.h"
#include "Dravik/UI/Shell/QtMainQueue.h"

namespace zoomtest {

// The test program's application with the main queue on its event loop.
inline void application() {
    guitest::application();
}

// Runs the posted work (observers, refreshes, scroll requests) that waits on the event loop, however long
// that takes; a state the test expects is waited for with apptest::spinUntil instead.
inline void settle() {
    EXPECT_TRUE(apptest::drainEvents()) << "the event loop never drained";
}

// A window that notes every key and wheel event that reaches it.
class RecordingWindow : public QWidget {
  public:
    std::vector<int> keys;
    int wheels = 0;

  protected:
    // Modifier keys of their own are left out: the test events press them around the key.
    void keyPressEvent(QKeyEvent* event) override {
        int key = event->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta)
            keys.push_back(key);
    }
    void wheelEvent(QWheelEvent*) override { ++wheels; }
};

// Made first: the zoom state needs the main queue.
struct ApplicationReady {
    ApplicationReady() { application(); }
};

// A stand-in demo window: a header row outside the zoom, and the middle row that is the zoom's area.
class ZoomWindow : private ApplicationReady {
  public:
    explicit ZoomWindow(QSize size = {1000, 700}) {
        window = std::make_unique<RecordingWindow>();
        window->setWindowTitle("zoom");
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        header = new QLabel("header", window.get());
        header->setFixedHeight(60);
        column->addWidget(header);
        area = new QWidget(window.get());
        area->setObjectName("middle");
        areaColumn = new QVBoxLayout(area);
        column->addWidget(area, 1);
        window->resize(size);
        pieces = dravik::installPresenterZoom(area, zoom);
    }

    // A part with a label inside, registered as `id`; its copy is a label with the same text.
    QWidget* addPart(const std::string& id, QWidget* into = nullptr) {
        auto* part = new QWidget();
        part->setObjectName(QString::fromStdString("part:" + id));
        part->setMinimumSize(120, 80);
        auto* inner = new QVBoxLayout(part);
        auto* label = new QLabel(QString::fromStdString(id), part);
        label->setObjectName("label");
        inner->addWidget(label);
        (into ? static_cast<QBoxLayout*>(into->layout()) : areaColumn)->addWidget(part);
        dravik::Zoomable::attach(part, id, [id] {
            auto copy = std::make_unique<QLabel>(QString::fromStdString(id));
            copy->setObjectName(QString::fromStdString("copy:" + id));
            return std::unique_ptr<QWidget>(std::move(copy));
        });
        return part;
    }

    void show() {
        window->show();
        apptest::spinUntil([this] { return window->isVisible(); });
        settle();
    }

    // Opens `id` and lets the layer follow.
    void open(const std::string& id) {
        zoom.setShown(id);
        apptest::spinUntil([this] { return pieces.layer->isVisible() && pieces.layer->copy(); });
        settle();
    }

    dravik::ZoomLayer* layer() const { return pieces.layer; }

    // Declared first: the window's widgets go before the zoom state they use.
    dravik::DemoZoom zoom;
    std::unique_ptr<RecordingWindow> window;
    QLabel* header = nullptr;
    QWidget* area = nullptr;
    QVBoxLayout* areaColumn = nullptr;
    dravik::PresenterZoom pieces{};
};

inline std::vector<std::string> targetsOf(const dravik::DemoZoom& zoom) {
    return zoom.targets().get();
}

} // namespace zoomtest
