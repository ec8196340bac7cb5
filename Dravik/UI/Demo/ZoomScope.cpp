/*
 * Collects the zoomable parts below one area and passes the ids of the visible ones to `DemoZoom`.
 * `add` and `remove` change only the list of weak pointers and queue a refresh; `refresh` then
 * filters the parts, sorts them by place in the widget tree and tells the listeners if the result
 * differs. A widget finds its scope through a property on the area, so `install` sets that
 * property before it lets earlier parts look again.
 */
#include "Dravik/UI/Demo/ZoomScope.h"

#include <algorithm>

#include "Dravik/Model/Demo/DemoZoom.h"
#include "Dravik/UI/Demo/Zoomable.h"

namespace dravik {

namespace {

constexpr const char* zoomBarrierProperty = "dravik.zoomBarrier";
// The scope a widget serves as, kept on the widget; these classes carry no meta-object of their own, so
// Qt's typed child lookups cannot tell them apart.
constexpr const char* zoomScopeProperty = "dravik.zoomScope";

// The child indices that lead from `area` down to `widget`: depth-first order is their order.
std::vector<qsizetype> pathFrom(const QWidget* area, const QWidget* widget) {
    // Indices are gathered from the widget upwards and then reversed: child 2 of the area's child
    // 0 collects {2, 0} and returns {0, 2}, which sorts after {0} and before {1}. The area itself
    // gives an empty path, which sorts first.
    std::vector<qsizetype> path;
    for (const QWidget* at = widget; at && at != area; at = at->parentWidget()) {
        const QObject* parent = at->parent();
        path.push_back(parent ? parent->children().indexOf(const_cast<QWidget*>(at)) : 0);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

} // namespace

ZoomScope::ZoomScope(QWidget* area, DemoZoom& zoom) : QObject(area), area_(area), zoom_(zoom) {
    setObjectName("zoom.scope");
    area->setProperty(zoomScopeProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

ZoomScope::~ZoomScope() {
    // An invalid value removes the property, so `of` cannot return a scope that is gone.
    area_->setProperty(zoomScopeProperty, QVariant());
}

ZoomScope* ZoomScope::install(QWidget* area, DemoZoom& zoom) {
    auto* scope = new ZoomScope(area, zoom);
    // Parts attached before the area had a scope find it now.
    for (auto* part : Zoomable::within(area))
        part->resolveScope();
    return scope;
}

ZoomScope* ZoomScope::of(const QWidget* widget) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        // Tested before the scope property, so a widget that carries both yields none.
        if (at->property(zoomBarrierProperty).toBool()) return nullptr;
        QVariant scope = at->property(zoomScopeProperty);
        if (scope.isValid()) return static_cast<ZoomScope*>(scope.value<QObject*>());
    }
    return nullptr;
}

void ZoomScope::markBarrier(QWidget* widget) {
    widget->setProperty(zoomBarrierProperty, true);
}

void ZoomScope::onItemsChanged(QObject* owner, std::function<void()> changed) {
    listeners_.push_back({owner, std::move(changed)});
}

void ZoomScope::add(Zoomable* part) {
    if (std::find(parts_.begin(), parts_.end(), part) == parts_.end()) parts_.emplace_back(part);
    scheduleRefresh();
}

void ZoomScope::remove(Zoomable* part) {
    std::erase_if(parts_,
                  [part](const QPointer<Zoomable>& entry) { return entry.isNull() || entry == part; });
    scheduleRefresh();
}

void ZoomScope::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    // Bound to the scope: a scope torn down with its window never refreshes again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, so a request made during the refresh queues another one.
            refreshPending_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void ZoomScope::refresh() {
    struct Entry {
        std::vector<qsizetype> path;
        size_t order;
        Zoomable* part;
    };
    std::vector<Entry> visible;
    for (size_t index = 0; index < parts_.size(); ++index) {
        Zoomable* part = parts_[index];
        if (!part) continue;
        QWidget* content = part->content();
        if (content != area_ && !area_->isAncestorOf(content)) continue;
        // Visibility is judged relative to the area, so hiding the whole window does not empty the
        // list.
        if (!content->isVisibleTo(area_) && content != area_) continue;
        visible.push_back({pathFrom(area_, content), index, part});
    }
    std::sort(visible.begin(), visible.end(), [](const Entry& a, const Entry& b) {
        // Equal paths mean two parts on one widget; registration order then decides, as
        // `std::sort` alone would not keep it.
        return a.path != b.path ? a.path < b.path : a.order < b.order;
    });

    std::vector<ZoomItem> items;
    std::vector<std::string> ids;
    for (const auto& entry : visible) {
        items.push_back({entry.part->id(), entry.part, entry.part->makeCopy()});
        ids.push_back(entry.part->id());
    }
    bool changed =
        items.size() != items_.size() ||
        !std::equal(items.begin(), items.end(), items_.begin(), [](const ZoomItem& a, const ZoomItem& b) {
            return a.id == b.id && a.source == b.source;
        });
    items_ = std::move(items);
    zoom_.setTargets(std::move(ids));
    // The targets are written on each refresh, the listeners run only when an id or a source part
    // differs.
    if (!changed) return;
    std::erase_if(listeners_, [](const Listener& listener) { return listener.owner.isNull(); });
    // Iterates over a copy because a listener may register another one; the owner is tested again
    // since an earlier callback may have deleted it.
    auto listeners = listeners_;
    for (const auto& listener : listeners) {
        if (listener.owner) listener.changed();
    }
}

} // namespace dravik
