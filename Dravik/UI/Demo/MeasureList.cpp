#include "Dravik/UI/Demo/MeasureList.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "Dravik/Model/MeasureGrouping.h"
#include "Dravik/Model/UserDefaults.h"
#include "Dravik/UI/ModelBinding.h"
#include "Dravik/UI/OneLineLabel.h"
#include "Dravik/UI/SymbolIcon.h"
#include "Dravik/UI/TextLabel.h"
#include "Dravik/UI/Theme.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

OneLineLabel* oneLine(TextStyle style, const QColor& color, QWidget* parent,
                      QFont::Weight weight = QFont::Normal) {
    auto* label = new OneLineLabel({}, parent);
    label->setFont(Theme::font(style, weight));
    setTextColor(label, color);
    return label;
}

void setSymbol(QLabel* label, const std::string& symbol, TextStyle style, const QColor& color) {
    const int size = QFontMetrics(Theme::font(style)).ascent();
    label->setPixmap(SymbolIcon::pixmap(symbol, size, color, label->devicePixelRatioF()));
    SymbolIcon::markSymbol(label, symbol);
}

// A button whose look is its own row of labels.
class RowButton : public QPushButton {
  public:
    explicit RowButton(QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setStyleSheet("QPushButton { border: none; padding: 0; text-align: left; background: transparent; }");
        row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
    }
    QSize sizeHint() const override { return row->sizeHint(); }
    QSize minimumSizeHint() const override { return {0, row->minimumSize().height()}; }

    // Adds a label that lets the clicks through to the button.
    template <typename Label> Label* add(Label* label, int stretch = 0) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label, stretch, Qt::AlignVCenter);
        return label;
    }

    QHBoxLayout* row;
};

void setDimmed(QWidget* widget, bool dimmed) {
    if (!dimmed) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    if (qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect())) return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(measureDimmedOpacity);
    widget->setGraphicsEffect(effect);
}

QVBoxLayout* columnOf(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// Puts `order` into `layout` from position `first` on, moving only what is out of place, and drops
// whatever follows it.
void place(QVBoxLayout* layout, const std::vector<QWidget*>& order, int first = 0) {
    for (size_t index = 0; index < order.size(); ++index) {
        const int at = first + static_cast<int>(index);
        QWidget* widget = order[index];
        if (QLayoutItem* current = layout->itemAt(at); current && current->widget() == widget) continue;
        if (QWidget* holder = widget->parentWidget(); holder && holder->layout())
            holder->layout()->removeWidget(widget);
        layout->insertWidget(at, widget);
        widget->show();
    }
    while (layout->count() > first + static_cast<int>(order.size()))
        delete layout->takeAt(layout->count() - 1);
}

} // namespace

MeasureList::MeasureList(std::shared_ptr<vel::RunState> state, QColor tint, UserDefaults& defaults,
                         QWidget* parent)
    : QWidget(parent), state_(std::move(state)), tint_(std::move(tint)), defaults_(defaults),
      grouping_(MeasureGrouping::read(defaults)) {
    column_ = columnOf(this, spacing);

    auto* control = new QWidget(this);
    control->setObjectName("measure.grouping");
    control->setAccessibleName("묶기");
    auto* segmentsRow = new QHBoxLayout(control);
    segmentsRow->setContentsMargins(0, 0, 0, 0);
    segmentsRow->setSpacing(0);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);
    const QString checked = tint_.name();
    for (size_t index = 0; index < std::size(vel::allCallGroupings); ++index) {
        auto* segment =
            new QPushButton(qtext(std::string(vel::callGroupingTitle(vel::allCallGroupings[index]))));
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::TabFocus);
        segment->setFont(Theme::font(TextStyle::caption));
        segment->setStyleSheet(
            QString("QPushButton { border: 1px solid %1; background: %2; padding: 2px 4px; }"
                    "QPushButton:checked { background: %3; color: white; }")
                .arg(Theme::separator().name(), Theme::windowBackground().name(), checked));
        segments_->addButton(segment, static_cast<int>(index));
        segmentsRow->addWidget(segment, 1);
    }
    QObject::connect(segments_, &QButtonGroup::idClicked, this,
                     [this](int id) { choose(vel::allCallGroupings[id]); });
    column_->addWidget(control);

    keepWhileAlive(this, defaults_.observe(MeasureGrouping::key, [this] {
        const auto stored = MeasureGrouping::read(defaults_);
        if (stored == grouping_) return;
        grouping_ = stored;
        showGrouping();
        refresh();
    }));
    keepWhileAlive(this, state_->calls().subscribe([this](const auto&) { refresh(); }));
    // A step begun again dims its earlier calls.
    keepWhileAlive(this, state_->runs().subscribe([this](const auto&) { refresh(); }));
    showGrouping();
    refresh();
}

void MeasureList::choose(vel::CallGrouping grouping) {
    if (grouping == grouping_) return;
    grouping_ = grouping;
    try {
        MeasureGrouping::write(defaults_, grouping);
    } catch (const std::exception&) {
        // The choice still holds in this list when the settings file cannot take it.
    }
    showGrouping();
    refresh();
}

void MeasureList::toggleFold(const std::string& groupID) {
    if (!folded_.erase(groupID)) folded_.insert(groupID);
    refresh();
}

QWidget* MeasureList::widgetFor(const std::string& key) const {
    auto found = shown_.find(key);
    return found == shown_.end() ? nullptr : found->second.widget;
}

void MeasureList::showGrouping() {
    for (size_t index = 0; index < std::size(vel::allCallGroupings); ++index) {
        if (vel::allCallGroupings[index] == grouping_)
            segments_->button(static_cast<int>(index))->setChecked(true);
    }
}

MeasureList::Shown MeasureList::madeBlock() {
    auto* widget = new QWidget(this);
    widget->setObjectName("measure.group");
    return {widget, {}, nullptr, columnOf(widget, 4)};
}

MeasureList::Shown MeasureList::made(const MeasureItem& item) {
    using Kind = MeasureItem::Kind;
    switch (item.kind) {
    case Kind::empty: {
        auto* label = textLabel({}, TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, this);
        label->setObjectName("measure.empty");
        label->setWordWrap(true);
        return {label, {}, [label](const MeasureItem& item) { label->setText(qtext(item.text)); }};
    }
    case Kind::idle:
    case Kind::page: {
        const bool idle = item.kind == Kind::idle;
        auto* label = oneLine(TextStyle::caption, idle ? Theme::secondaryLabel() : Theme::label(), this);
        label->setObjectName(idle ? "measure.idle" : "measure.page");
        return {label, {}, [label](const MeasureItem& item) {
                    label->setText(qtext(item.text));
                    label->setContentsMargins(item.indent, 0, 0, 0);
                }};
    }
    case Kind::header: {
        auto* button = new RowButton(this);
        button->setObjectName("measure.header");
        auto* chevron = button->add(new QLabel(button));
        chevron->setObjectName("measure.chevron");
        chevron->setFixedWidth(10);
        chevron->setAlignment(Qt::AlignCenter);
        auto* title = button->add(oneLine(TextStyle::caption, Theme::label(), button, QFont::DemiBold), 1);
        title->setObjectName("measure.text");
        auto* count =
            button->add(textLabel({}, TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, button));
        count->setObjectName("measure.detail");
        const std::string group = item.group;
        QObject::connect(button, &QPushButton::clicked, this, [this, group] { toggleFold(group); });
        return {button, {}, [=](const MeasureItem& item) {
                    setSymbol(chevron, item.symbol, TextStyle::caption2, Theme::secondaryLabel());
                    title->setText(qtext(item.text));
                    count->setText(qtext(item.detail));
                    // The title gives way before the count does.
                    title->setMinimumWidth(0);
                }};
    }
    case Kind::engine: {
        auto* disclosure = new QWidget(this);
        disclosure->setObjectName("measure.engine");
        auto* column = columnOf(disclosure, 4);
        auto* toggle = new RowButton(disclosure);
        toggle->setObjectName("measure.engine.toggle");
        auto* chevron = toggle->add(new QLabel(toggle));
        chevron->setFixedWidth(10);
        chevron->setAlignment(Qt::AlignCenter);
        auto* label = toggle->add(oneLine(TextStyle::caption, Theme::label(), toggle), 1);
        label->setObjectName("measure.text");
        auto* content = new QWidget(disclosure);
        content->setObjectName("measure.engine.content");
        auto* inner = columnOf(content, 4);
        column->addWidget(toggle);
        column->addWidget(content);
        // Collapsed at first; each opens and closes on its own.
        auto showExpanded = [disclosure, content, chevron](bool expanded) {
            disclosure->setProperty("expanded", expanded);
            content->setVisible(expanded);
            setSymbol(chevron, expanded ? "chevron.down" : "chevron.right", TextStyle::caption2,
                      Theme::secondaryLabel());
        };
        showExpanded(false);
        QObject::connect(toggle, &QPushButton::clicked, disclosure, [disclosure, showExpanded] {
            showExpanded(!disclosure->property("expanded").toBool());
        });
        return {disclosure,
                {},
                [disclosure, label](const MeasureItem& item) {
                    label->setText(qtext(item.text));
                    disclosure->setContentsMargins(item.indent, 0, 0, 0);
                },
                inner};
    }
    case Kind::call: {
        auto* row = new QWidget(this);
        row->setObjectName("measure.call");
        auto* column = columnOf(row, 1);
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        line->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(row);
        icon->setObjectName("measure.symbol");
        auto* text = oneLine(TextStyle::caption, Theme::label(), row);
        text->setObjectName("measure.text");
        auto* retry = textLabel({}, TextStyle::caption2, Theme::secondaryLabel(), QFont::Normal, row);
        retry->setObjectName("measure.retry");
        line->addWidget(icon, 0, Qt::AlignVCenter);
        line->addWidget(text, 1, Qt::AlignVCenter);
        line->addWidget(retry, 0, Qt::AlignVCenter);
        column->addLayout(line);
        auto* summary = oneLine(TextStyle::caption, Theme::secondaryLabel(), row);
        summary->setObjectName("measure.detail");
        column->addWidget(summary);
        const QColor tint = tint_;
        return {row, {}, [=](const MeasureItem& item) {
                    setSymbol(icon, item.symbol, TextStyle::caption, tint);
                    text->setText(qtext(item.text));
                    retry->setText(qtext(item.retry));
                    retry->setVisible(!item.retry.empty());
                    summary->setText(qtext(item.detail));
                    row->setContentsMargins(item.indent, 0, 0, 0);
                    setDimmed(row, item.dimmed);
                }};
    }
    }
    return {};
}

void MeasureList::refresh() {
    items_ = measureItems(*state_, grouping_, folded_);

    std::vector<QWidget*> top;
    std::map<std::string, std::vector<QWidget*>> inside;
    std::set<std::string> live;
    auto shownFor = [&](const std::string& key, auto make) -> Shown& {
        live.insert(key);
        auto found = shown_.find(key);
        if (found == shown_.end()) found = shown_.emplace(key, make()).first;
        return found->second;
    };
    for (const auto& item : items_) {
        Shown& piece = shownFor(item.key, [&] {
            Shown fresh = made(item);
            fresh.apply(item);
            fresh.item = item;
            return fresh;
        });
        if (!(piece.item == item)) {
            piece.apply(item);
            piece.item = item;
        }
        if (!item.disclosure.empty()) {
            inside[item.disclosure].push_back(piece.widget);
        } else if (!item.group.empty()) {
            const std::string blockKey = "block:" + item.group;
            if (!live.contains(blockKey))
                top.push_back(shownFor(blockKey, [&] { return madeBlock(); }).widget);
            inside[blockKey].push_back(piece.widget);
        } else {
            top.push_back(piece.widget);
        }
    }

    // Everything that stays is put in place first, which takes it out of blocks that go.
    for (auto& [key, piece] : shown_) {
        if (piece.inner && live.contains(key)) place(piece.inner, inside[key]);
    }
    // The grouping control stays first.
    place(column_, top, 1);

    // Then what goes: single pieces before the blocks and disclosures that may still hold them.
    std::vector<QPointer<QWidget>> goneContainers;
    for (auto entry = shown_.begin(); entry != shown_.end();) {
        if (live.contains(entry->first)) {
            ++entry;
            continue;
        }
        if (entry->second.inner) {
            goneContainers.push_back(entry->second.widget);
        } else {
            delete entry->second.widget;
        }
        entry = shown_.erase(entry);
    }
    // A disclosure may go with its block.
    for (const auto& container : goneContainers)
        delete container.data();
}

} // namespace dravik
