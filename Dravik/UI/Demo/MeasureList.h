#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Dravik/Model/MeasureItems.h"
#include "VelCore/Run/CallGroups.h"

class QButtonGroup;
class QVBoxLayout;

namespace vel {
class RunState;
}

namespace dravik {

class UserDefaults;

// The run's engine-call log under the grouping control: the content comes from `measureItems`, and the
// widgets of what is already shown stay (keyed by call, group and page), so a growing log keeps the
// folded groups, the open disclosures and the scroll position. The grouping is the shared setting
// "measureGrouping": a switch in one list switches every open list. Main thread; `defaults` must outlive
// the list.
class MeasureList : public QWidget {
  public:
    static constexpr int spacing = 14;

    MeasureList(std::shared_ptr<vel::RunState> state, QColor tint, UserDefaults& defaults,
                QWidget* parent = nullptr);

    vel::CallGrouping grouping() const { return grouping_; }
    // What a segment does: stores the choice, which every list follows.
    void choose(vel::CallGrouping grouping);
    const std::set<std::string>& folded() const { return folded_; }
    // What a group's header does.
    void toggleFold(const std::string& groupID);

    // What is shown, for tests and the gallery.
    const std::vector<MeasureItem>& items() const { return items_; }
    QWidget* widgetFor(const std::string& key) const;
    QButtonGroup* segments() const { return segments_; }

  private:
    struct Shown {
        QWidget* widget = nullptr;
        MeasureItem item{};
        // Brings the widget up to a changed item.
        std::function<void(const MeasureItem&)> apply{};
        // Where a group block or an engine's disclosure holds its pieces.
        QVBoxLayout* inner = nullptr;
    };

    void refresh();
    Shown made(const MeasureItem& item);
    Shown madeBlock();
    void showGrouping();

    std::shared_ptr<vel::RunState> state_;
    QColor tint_;
    UserDefaults& defaults_;
    vel::CallGrouping grouping_;
    std::set<std::string> folded_;
    std::vector<MeasureItem> items_;
    QButtonGroup* segments_;
    QVBoxLayout* column_;
    // Every shown piece by its key; group blocks as "block:<id>".
    std::map<std::string, Shown> shown_;
};

} // namespace dravik
