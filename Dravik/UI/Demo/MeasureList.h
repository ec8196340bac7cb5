#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Dravik/Model/Demo/MeasureItems.h"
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
// folded groups, the open disclosures and the scroll position. Every piece is a direct child in one
// column (group blocks are spacing, not widgets), so a switch of grouping only reorders it. The grouping
// is the shared setting "measureGrouping": a switch in one list switches every open list. Main thread;
// `defaults` must outlive the list.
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
    // What an engine's disclosure under the step-and-engine grouping does; each starts collapsed.
    void toggleDisclosure(const std::string& key);
    bool isExpanded(const std::string& key) const { return expanded_.contains(key); }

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
    };
    // A piece in the column with the space above it and its leading inset.
    struct Placed {
        QWidget* widget;
        int gap;
        int indent;
        bool operator==(const Placed&) const = default;
    };

    // Over the log as its observer was handed it, else as the state holds it now.
    void refresh(const std::vector<vel::EngineCall>* calls = nullptr);
    Shown made(const MeasureItem& item);
    void showGrouping();

    std::shared_ptr<vel::RunState> state_;
    QColor tint_;
    UserDefaults& defaults_;
    vel::CallGrouping grouping_;
    std::set<std::string> folded_;
    std::set<std::string> expanded_;
    std::vector<MeasureItem> items_;
    QButtonGroup* segments_;
    QVBoxLayout* column_;
    // Every piece by its key (calls also while out of view), and the column's order below the control.
    std::map<std::string, Shown> shown_;
    std::vector<Placed> placed_;
    // The keys of the pieces in the column.
    std::set<std::string> live_;
};

} // namespace dravik
