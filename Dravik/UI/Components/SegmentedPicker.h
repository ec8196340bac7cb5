#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QButtonGroup;
class QAbstractButton;
class QFontMetrics;
class QResizeEvent;

namespace dravik {

// A segmented control: one checkable button per option, exactly one checked once a value is chosen. Values
// are ints or strings (a run's enum raw value or text key). The segments share the picker's width equally.
// Main thread.
//
//   auto* mode = new SegmentedPicker({{"요약", 0}, {"원문", 1}}, 220);
//   mode->onChange = [run](const SegmentedPicker::Value& value) { run->setMode(std::get<int>(value)); };
//   ... in refresh(): mode->setSelected(run->mode());
class SegmentedPicker : public QWidget {
  public:
    using Value = std::variant<int, std::string>;
    struct Option {
        QString title;
        Value value;
    };

    // `width` > 0 fixes the picker's width; 0 lets it take its natural width.
    explicit SegmentedPicker(std::vector<Option> options, int width = 0, QWidget* parent = nullptr);

    // Checks the segment of `value` (none when no option has it) without calling onChange.
    void setSelected(const Value& value);
    std::optional<Value> selected() const;
    const std::vector<Option>& options() const { return options_; }
    QAbstractButton* button(size_t index) const;
    // Lets the segments narrow below their titles' width: a title that does not fit its segment breaks
    // between words onto more lines. Off by default.
    void setWrapping(bool wraps);

    // The title broken between words into lines no wider than `width` pixels in `metrics` (a word wider
    // than that keeps a line of its own).
    static QString wrapped(const QString& title, const QFontMetrics& metrics, int width);

    // Called when the presenter picks another segment; a click on the chosen one changes nothing.
    std::function<void(const Value&)> onChange;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fitTitles();

    std::vector<Option> options_;
    bool wraps_ = false;
    QButtonGroup* group_;
    // The segment checked before the click; -1 for none.
    int chosen_ = -1;
};

} // namespace dravik
