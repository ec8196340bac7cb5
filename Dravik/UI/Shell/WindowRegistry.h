#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace dravik {

// One window per key (a scenario id for the demo windows): opening a key whose window is open brings that
// window forward instead of making another. A closed window is destroyed and forgotten. Main thread.
class WindowRegistry {
  public:
    WindowRegistry() = default;
    ~WindowRegistry();
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // The key's window, shown and raised; `make` builds it when there is none.
    QWidget* open(const std::string& key, const std::function<QWidget*()>& make);
    // The key's open window, or null.
    QWidget* window(const std::string& key) const;
    size_t count() const { return windows_.size(); }
    // Called when a closed window leaves no window open (not when the registry itself goes).
    std::function<void()> onLastClosed;

  private:
    std::map<std::string, QPointer<QWidget>> windows_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace dravik
