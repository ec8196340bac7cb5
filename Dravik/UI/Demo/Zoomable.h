#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;

namespace dravik {

class ZoomScope;

// Marks a part of a flow screen as zoomable. Inside a zoom scope (the demo window's middle row) the part
// registers its id there, shows a "크게 보기" button in its bottom-trailing corner and opens the zoom on a
// double-click anywhere on it; the widgets' own handling of those clicks is kept. Elsewhere (another
// window, or the enlarged copy inside the zoom layer) it does neither. A child of the part; main thread.
class Zoomable : public QObject {
  public:
    using MakeCopy = std::function<std::unique_ptr<QWidget>()>;

    // `makeCopy` builds a second instance of the part for the enlarged view: the same run and models,
    // view state of its own. Returns the registration, owned by `content`.
    static Zoomable* attach(QWidget* content, std::string id, MakeCopy makeCopy);

    // The parts attached to `root` or to widgets below it.
    static std::vector<Zoomable*> within(const QWidget* root);

    // The part's dynamic property naming the rectangle (QRect, in its own coordinates) it draws on, when
    // that is less than the whole widget (a picture fitted with its aspect kept); the button follows it.
    static constexpr const char* drawnAreaProperty = "drawnArea";
    // Sets `part`'s drawn area to `area` when it changed (a change moves the button).
    static void publishDrawnArea(QWidget* part, const QRect& area) {
        if (part->property(drawnAreaProperty).toRect() != area) part->setProperty(drawnAreaProperty, area);
    }

    const std::string& id() const { return id_; }
    QWidget* content() const { return content_; }
    const MakeCopy& makeCopy() const { return makeCopy_; }
    // The scope it is registered with, if any.
    ZoomScope* scope() const;
    // The "크게 보기" button while it has a scope.
    QAbstractButton* button() const;
    // Finds the scope again (the part or one of its ancestors moved).
    void resolveScope();

    ~Zoomable() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Zoomable(QWidget* content, std::string id, MakeCopy makeCopy);

    void watch(QObject* object);
    void open();
    void placeButton();

    QWidget* content_;
    std::string id_;
    MakeCopy makeCopy_;
    QPointer<ZoomScope> scope_;
    QPointer<QWidget> button_;
};

} // namespace dravik
