/*
 * Builds a row of checkable tool buttons in one exclusive button group, where a button's group id
 * is its index in options_, so clicks, lookups and title changes all go through that index. A
 * click arrives as idClicked, is compared with chosen_ and handed to onChange as the option's
 * value. setSelected moves the check mark and chosen_ together without that callback. While
 * wrapping is on, each resize works out again where the titles break.
 */
#include "Dravik/UI/Components/SegmentedPicker.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QStringList>
#include <QToolButton>

#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

constexpr int segmentMinimumWidth = 60;

} // namespace

SegmentedPicker::SegmentedPicker(std::vector<Option> options, int width, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), group_(new QButtonGroup(this)) {
    group_->setExclusive(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (size_t index = 0; index < options_.size(); ++index) {
        auto* segment = new QToolButton(this);
        segment->setText(options_[index].title);
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        segment->setFont(Theme::font(TextStyle::callout));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The explicit id ties the button to its option. Left to itself, Qt gives negative ids,
        // which the range checks here refuse.
        group_->addButton(segment, static_cast<int>(index));
        row->addWidget(segment, 1);
    }
    if (width > 0) setFixedWidth(width);
    // The chosen segment stands out in the accent colour.
    setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; padding: 4px 10px; background: %2; }"
                                 " QToolButton:checked { background: %3; color: white; border-color: %3; }")
                      .arg(Theme::separator().name(), Theme::windowBackground().lighter(104).name(),
                           Theme::groundUnderWhite(Theme::accent()).name()));
    // idClicked reports clicks, not setChecked, so setSelected does not come back here. The group
    // has already moved its check mark by now, so only chosen_ still knows the segment before the
    // click.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id < 0 || static_cast<size_t>(id) >= options_.size()) return;
        // Picking the chosen segment again would redo what the choice did (and wipe edits made since).
        if (id == chosen_) return;
        // Set before the callback, so that a setSelected made inside onChange has the last word.
        chosen_ = id;
        // The callee may replace the picker: copy the value first.
        Value value = options_[static_cast<size_t>(id)].value;
        if (onChange) onChange(value);
    });
}

void SegmentedPicker::setSelected(const Value& value) {
    for (size_t index = 0; index < options_.size(); ++index) {
        // Variants are equal only when they hold the same type: the int 1 does not match the
        // string "1". With duplicate values the first option wins.
        if (options_[index].value == value) {
            group_->button(static_cast<int>(index))->setChecked(true);
            chosen_ = static_cast<int>(index);
            return;
        }
    }
    chosen_ = -1;
    // No option holds it: none checked, which an exclusive group refuses while exclusive.
    group_->setExclusive(false);
    for (auto* button : group_->buttons())
        button->setChecked(false);
    group_->setExclusive(true);
}

std::optional<SegmentedPicker::Value> SegmentedPicker::selected() const {
    int id = group_->checkedId();
    if (id < 0 || static_cast<size_t>(id) >= options_.size()) return std::nullopt;
    return options_[static_cast<size_t>(id)].value;
}

// Null when `index` is past the last option.
QAbstractButton* SegmentedPicker::button(size_t index) const {
    return group_->button(static_cast<int>(index));
}

void SegmentedPicker::setWrapping(bool wraps) {
    wraps_ = wraps;
    // A minimum of 0 counts as unset, and the layout then keeps each segment as wide as its title
    // needs.
    for (auto* button : group_->buttons())
        button->setMinimumWidth(wraps ? segmentMinimumWidth : 0);
    fitTitles();
}

QString SegmentedPicker::wrapped(const QString& title, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(title) <= width) return title;
    QStringList lines;
    QString line;
    for (const QString& word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // The first word of a line is taken whatever its width, so no empty line is made. At 10
        // pixels a letter and a width of 60, "aaa bb cccc" becomes "aaa bb" (60) and "cccc".
        if (line.isEmpty() || metrics.horizontalAdvance(longer) <= width) {
            line = longer;
        } else {
            lines.push_back(line);
            line = word;
        }
    }
    if (!line.isEmpty()) lines.push_back(line);
    return lines.join(QLatin1Char('\n'));
}

void SegmentedPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitTitles();
}

void SegmentedPicker::fitTitles() {
    for (size_t index = 0; index < options_.size(); ++index) {
        auto* segment = group_->button(static_cast<int>(index));
        // Starts from the option's own title, not the text shown, so old breaks vanish when the
        // segment widens.
        const QString& title = options_[index].title;
        // The room the style leaves around the text (padding, border, margins), as the segment measures it.
        const int around = segment->sizeHint().width() -
                           segment->fontMetrics().size(Qt::TextShowMnemonic, segment->text()).width();
        const QString text =
            wraps_ ? wrapped(title, segment->fontMetrics(), segment->width() - around) : title;
        if (segment->text() != text) segment->setText(text);
    }
}

} // namespace dravik
