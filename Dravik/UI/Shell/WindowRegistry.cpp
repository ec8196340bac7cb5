/*
 * Maps keys to open windows and drops an entry when Qt reports its window destroyed, which closing
 * brings about.
 */
#include "Dravik/UI/Shell/WindowRegistry.h"

namespace dravik {

WindowRegistry::~WindowRegistry() {
    *alive_ = false;
}

QWidget* WindowRegistry::window(const std::string& key) const {
    auto found = windows_.find(key);
    return found == windows_.end() ? nullptr : found->second.data();
}

QWidget* WindowRegistry::open(const std::string& key, const std::function<QWidget*()>& make) {
    QWidget* existing = window(key);
    if (!existing) {
        existing = make();
        if (!existing) return nullptr;
        existing->setAttribute(Qt::WA_DeleteOnClose);
        windows_[key] = existing;
        // Qt clears a QPointer before destroyed fires, so the null test finds the closed window's
        // entry, while a newer window under the same key is kept. The flag is captured as a shared
        // copy because a window can outlive the registry.
        QObject::connect(existing, &QObject::destroyed, [this, alive = alive_, key](QObject* gone) {
            if (!*alive) return;
            auto found = windows_.find(key);
            if (found != windows_.end() && (found->second.isNull() || found->second.data() == gone))
                windows_.erase(found);
            if (windows_.empty() && onLastClosed) onLastClosed();
        });
    }
    existing->show();
    existing->raise();
    existing->activateWindow();
    return existing;
}

} // namespace dravik
