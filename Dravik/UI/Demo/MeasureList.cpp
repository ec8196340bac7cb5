/*
 * Turns a run's call log into a column of widgets and keeps the two in step by difference instead
 * of rebuilding. Choices of grouping, folds and disclosures, log changes and step changes end in
 * refresh, which asks measureItems for a flat list, makes or updates one widget per key, moves
 * only the stretch of the column that differs, then hides or deletes what is out of view. The
 * local helpers supply what made() puts together: buttons built from labels, and call rows painted
 * by hand. Column index 0 belongs to the grouping control, so the pieces start at 1.
 */
#include "Dravik/UI/Demo/MeasureList.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <map>
#include <tuple>

#include "Dravik/Model/Demo/MeasureGrouping.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/OneLineLabel.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

OneLineLabel* oneLine(TextStyle style, const QColor& color, QWidget* parent,
                      QFont::Weight weight = QFont::Normal) {
    auto* label = new OneLineLabel({}, parent);
    label->setFont(Theme::font(style, weight));
    setTextColor(label, color);
    return label;
}

// A log of hundreds of calls shows a handful of symbols: each is drawn once per size and colour.
const QPixmap& cachedSymbol(const std::string& symbol, TextStyle style, const QColor& color, qreal ratio) {
    // Both maps live as long as the program and have no lock, so this is for the main thread only.
    // Nodes of a std::map stay put when others are added, which is why a reference into it can be
    // returned.
    static std::map<std::tuple<std::string, int, QRgb, qreal>, QPixmap> drawn;
    static std::map<int, int> ascents;
    auto ascent = ascents.find(static_cast<int>(style));
    if (ascent == ascents.end())
        ascent = ascents.emplace(static_cast<int>(style), QFontMetrics(Theme::font(style)).ascent()).first;
    // The symbol is sized by the ascent of the style's font, and the key holds that ascent instead
    // of the style, so two styles with equal ascents share one pixmap.
    auto key = std::make_tuple(symbol, ascent->second, color.rgba(), ratio);
    auto found = drawn.find(key);
    if (found == drawn.end())
        found = drawn.emplace(key, SymbolIcon::pixmap(symbol, ascent->second, color, ratio)).first;
    return found->second;
}

void setSymbol(QLabel* label, const std::string& symbol, TextStyle style, const QColor& color) {
    label->setPixmap(cachedSymbol(symbol, style, color, label->devicePixelRatioF()));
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
    // The row and the margins around it (the leading inset, the gap above).
    QSize sizeHint() const override { return row->sizeHint().grownBy(contentsMargins()); }
    // Zero width lets a narrow list squeeze the row below what its labels ask for, while the
    // height may not fall below the hint.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

    // Adds a label that lets the clicks through to the button.
    template <typename Label> Label* add(Label* label, int stretch = 0) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label, stretch, Qt::AlignVCenter);
        return label;
    }

    QHBoxLayout* row;
};

// The widget owns its effect: setGraphicsEffect deletes the one it replaces, and null takes the
// dimming off. A widget that is already dimmed returns early, so repeated updates do not build a
// new effect each time.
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

// One call in two lines, drawn by itself: a log of hundreds of calls stays one widget a call.
//   [symbol] title · what                 다시 1
//   첫 응답 0.4초 · 35 토큰/초 · 3.2초
class CallRowView : public QWidget {
  public:
    CallRowView(QColor tint, QWidget* parent)
        : QWidget(parent), tint_(std::move(tint)), font_(Theme::font(TextStyle::caption)),
          retryFont_(Theme::font(TextStyle::caption2)) {
        setObjectName("measure.call");
        // With the width ignored, the 200 in sizeHint carries no weight in the column: the row
        // takes the width it is given and only its height comes from the hint.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    void apply(const MeasureItem& item) {
        item_ = item;
        // The texts are painted and not held in child labels, so these properties are where they
        // can be read from outside.
        setProperty("text", qtext(item.text));
        setProperty("retry", qtext(item.retry));
        setProperty("detail", qtext(item.detail));
        SymbolIcon::markSymbol(this, item.symbol);
        setDimmed(this, item.dimmed);
        update();
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font_);
        // Two lines with one pixel between them, plus the margins in which the list keeps the gap
        // and the inset: a line height of 15 gives 31, and a gap of 14 makes it 45.
        return QSize(200, metrics.height() * 2 + 1).grownBy(contentsMargins());
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font_);
        const int line = metrics.height();
        const QRect area = contentsRect();
        // Vertical positions below count from the top of the contents, so the gap kept in the top
        // margin stays empty.
        painter.translate(0, area.top());
        int x = area.left();
        // QRect::right() is the last pixel inside, left + width - 1; adding 1 gives the edge from
        // which widths are subtracted.
        const int right = area.right() + 1;
        const QPixmap& symbol = cachedSymbol(item_.symbol, TextStyle::caption, tint_, devicePixelRatioF());
        // A pixmap's width is in device pixels: 24 at a ratio of 2 takes up 12 in the painter's
        // units.
        const int symbolSize = static_cast<int>(symbol.width() / symbol.devicePixelRatio());
        painter.drawPixmap(x, (line - symbolSize) / 2, symbol);
        x += symbolSize + 4;
        // The retry mark keeps its full width and the text gets what is left. With right at 300, a
        // mark 30 wide starts at 270 and the text has to end at 266; starting from x = 16 it has
        // 250 before it is elided.
        int textRight = right;
        if (!item_.retry.empty()) {
            const QFontMetrics retryMetrics(retryFont_);
            const QString retry = qtext(item_.retry);
            const int retryWidth = retryMetrics.horizontalAdvance(retry);
            painter.setFont(retryFont_);
            painter.setPen(Theme::secondaryLabel());
            painter.drawText(QRect(right - retryWidth, 0, retryWidth, line),
                             Qt::AlignRight | Qt::AlignVCenter, retry);
            textRight = right - retryWidth - 4;
        }
        painter.setFont(font_);
        painter.setPen(Theme::label());
        painter.drawText(QRect(x, 0, std::max(0, textRight - x), line), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(qtext(item_.text), Qt::ElideRight, std::max(0, textRight - x)));
        painter.setPen(Theme::secondaryLabel());
        // The detail starts below the symbol and has its line to itself, so it runs to the full
        // width; an inset wider than the row gives 0, not a negative width.
        const int width = std::max(0, right - area.left());
        painter.drawText(QRect(area.left(), line + 1, width, line), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(qtext(item_.detail), Qt::ElideRight, width));
    }

  private:
    QColor tint_;
    QFont font_;
    QFont retryFont_;
    MeasureItem item_{};
};

} // namespace

MeasureList::MeasureList(std::shared_ptr<vel::RunState> state, QColor tint, UserDefaults& defaults,
                         QWidget* parent)
    : QWidget(parent), state_(std::move(state)), tint_(std::move(tint)), defaults_(defaults),
      grouping_(MeasureGrouping::read(defaults)) {
    // The gaps between pieces are set one by one (see refresh).
    column_ = columnOf(this, 0);

    auto* control = new QWidget(this);
    control->setObjectName("measure.grouping");
    control->setAccessibleName("묶기");
    auto* segmentsRow = new QHBoxLayout(control);
    segmentsRow->setContentsMargins(0, 0, 0, 0);
    segmentsRow->setSpacing(0);
    segments_ = new QButtonGroup(this);
    segments_->setExclusive(true);
    // White on the tint: darkened as far as white needs to read on it.
    const QString checked = Theme::groundUnderWhite(tint_).name();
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
        // The button's id is its index in allCallGroupings; the click handler and showGrouping
        // both rely on that.
        segments_->addButton(segment, static_cast<int>(index));
        segmentsRow->addWidget(segment, 1);
    }
    // idClicked comes from clicks and not from setChecked, so showGrouping can move the selection
    // without calling choose again.
    QObject::connect(segments_, &QButtonGroup::idClicked, this,
                     [this](int id) { choose(vel::allCallGroupings[id]); });
    column_->addWidget(control);

    // Follows a switch stored by another list. When the switch was made here, grouping_ already
    // equals the stored value and nothing is redone.
    keepWhileAlive(this, defaults_.observe(MeasureGrouping::key, [this] {
        const auto stored = MeasureGrouping::read(defaults_);
        if (stored == grouping_) return;
        grouping_ = stored;
        showGrouping();
        refresh();
    }));
    keepWhileAlive(this, state_->calls().subscribe([this](const auto& calls) { refresh(&calls); }));
    // A step begun again dims its earlier calls.
    keepWhileAlive(this, state_->runs().subscribe([this](const auto&) { refresh(); }));
    showGrouping();
    refresh();
}

void MeasureList::choose(vel::CallGrouping grouping) {
    if (grouping == grouping_) return;
    // Set before the write, so that this list's own observer of the key finds nothing new when the
    // write reaches it.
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
    // erase returns 0 when the group was not folded, and only then is it inserted, so one line
    // serves both directions.
    if (!folded_.erase(groupID)) folded_.insert(groupID);
    refresh();
}

// A call kept hidden is still in shown_, so live_ decides whether the key is in view. Hidden and
// unknown keys both give null.
QWidget* MeasureList::widgetFor(const std::string& key) const {
    if (!live_.contains(key)) return nullptr;
    auto found = shown_.find(key);
    return found == shown_.end() ? nullptr : found->second.widget;
}

// The button group is exclusive, so checking the matching segment unchecks the one before it.
void MeasureList::showGrouping() {
    for (size_t index = 0; index < std::size(vel::allCallGroupings); ++index) {
        if (vel::allCallGroupings[index] == grouping_)
            segments_->button(static_cast<int>(index))->setChecked(true);
    }
}

// Builds the widget for the item's kind with what stays fixed: object names, fonts, click targets.
// What can change goes through the returned apply, which refresh calls right after. A key has to
// keep its kind, because a later item with that key only runs apply on the widget first made.
// Apply holds raw pointers to the widget or its children, so the entry must go when the widget is
// deleted.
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
        return {label, {}, [label](const MeasureItem& item) { label->setText(qtext(item.text)); }};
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
        // Copied because the click handler outlives the item, which sits in a list that the next
        // refresh replaces.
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
        auto* toggle = new RowButton(this);
        toggle->setObjectName("measure.engine");
        auto* chevron = toggle->add(new QLabel(toggle));
        chevron->setObjectName("measure.chevron");
        chevron->setFixedWidth(10);
        chevron->setAlignment(Qt::AlignCenter);
        auto* label = toggle->add(oneLine(TextStyle::caption, Theme::label(), toggle), 1);
        label->setObjectName("measure.text");
        const std::string key = item.key;
        QObject::connect(toggle, &QPushButton::clicked, this, [this, key] { toggleDisclosure(key); });
        // A header's symbol comes with its item, but this chevron follows expanded_, which
        // measureItems is not given. The open state is therefore looked up each time apply runs.
        return {toggle, {}, [this, toggle, chevron, label](const MeasureItem& item) {
                    const bool expanded = isExpanded(item.key);
                    toggle->setProperty("expanded", expanded);
                    setSymbol(chevron, expanded ? "chevron.down" : "chevron.right", TextStyle::caption2,
                              Theme::secondaryLabel());
                    label->setText(qtext(item.text));
                }};
    }
    case Kind::call: {
        auto* row = new CallRowView(tint_, this);
        return {row, {}, [row](const MeasureItem& item) { row->apply(item); }};
    }
    }
    // A kind without a case gets no widget and an empty apply, which throws std::bad_function_call
    // when refresh calls it, so a new kind needs a case above.
    return {};
}

// The item carries no sign of being open, so refresh would find it unchanged and skip apply.
// Blanking the stored copy makes that comparison fail, and the chevron is set anew.
void MeasureList::toggleDisclosure(const std::string& key) {
    if (!expanded_.erase(key)) expanded_.insert(key);
    // The disclosure's label shows the change too, so it is brought up to date with the rest.
    if (auto found = shown_.find(key); found != shown_.end()) found->second.item = {};
    refresh();
}

// The order of work matters: pieces are made or updated, then placed, and only then are old ones
// hidden or deleted, once the column and placed_ have let go of them. Keys must be unique among
// the items, because two items with one key would claim the same widget.
void MeasureList::refresh(const std::vector<vel::EngineCall>* calls) {
    std::vector<vel::EngineCall> log;
    if (!calls) {
        log = state_->calls().get();
        calls = &log;
    }
    // items_ also holds the calls of closed disclosures, which the loop below leaves out; folded
    // groups are left to measureItems instead.
    items_ = measureItems(*state_, *calls, grouping_, folded_);

    std::vector<Placed> order;
    order.reserve(items_.size());
    std::set<std::string> live;
    std::set<std::string> disclosures;
    std::string lastGroup;
    for (const auto& item : items_) {
        // Noted whether open or closed, so that the clean-up after the loop can tell a closed
        // engine from one that is gone.
        if (item.kind == MeasureItem::Kind::engine) disclosures.insert(item.key);
        // The calls of a collapsed disclosure are not shown at all.
        if (!item.disclosure.empty() && !expanded_.contains(item.disclosure)) continue;
        live.insert(item.key);
        auto found = shown_.find(item.key);
        if (found == shown_.end()) {
            Shown fresh = made(item);
            fresh.apply(item);
            fresh.item = item;
            found = shown_.emplace(item.key, std::move(fresh)).first;
        } else if (!(found->second.item == item)) {
            found->second.apply(item);
            found->second.item = item;
        }
        // Pieces of one group stand 4 apart; groups and the other pieces 14, as items of the column.
        const bool sameGroup = !item.group.empty() && item.group == lastGroup;
        // Items of groups a, a, a, b get gaps of 14, 4, 4 and 14. An item without a group never
        // matches the one before it, so it gets 14 as well.
        order.push_back({found->second.widget, order.empty() || !sameGroup ? spacing : 4, item.indent});
        lastGroup = item.group;
    }
    // An engine that went away forgets it was open.
    std::erase_if(expanded_, [&](const std::string& key) { return !disclosures.contains(key); });

    // Only the stretch between what stays at the top and what stays at the bottom is laid out again: one
    // call appended moves one piece in the column. A piece's gap above it and its inset are its margins.
    size_t head = 0;
    // With A B C placed and A B X C wanted, head is 2 and tail is 1: nothing is taken out and X
    // goes in at column index 3. Gap and indent are compared along with the widget, so a piece
    // whose spacing changes is placed again.
    while (head < order.size() && head < placed_.size() && order[head] == placed_[head])
        ++head;
    size_t tail = 0;
    // Counting only what head left over keeps the two stretches from overlapping and the unsigned
    // subtractions below from wrapping. An unchanged list ends with a tail of 0, and both loops
    // below do nothing.
    while (tail < order.size() - head && tail < placed_.size() - head &&
           order[order.size() - 1 - tail] == placed_[placed_.size() - 1 - tail])
        ++tail;
    // Each piece shown would lay the whole column out again at once: the column waits until all are in
    // place and is laid out once.
    column_->setEnabled(false);
    const int from = 1 + static_cast<int>(head);
    // The index stays the same because each removal moves the rest up by one. Deleting what takeAt
    // returns frees the layout item alone; the widget remains a child of the list, to be inserted
    // again, hidden or deleted.
    for (size_t removed = head; removed < placed_.size() - tail; ++removed)
        delete column_->takeAt(from);
    // Going upwards keeps the column index right, since everything before it is already in place.
    for (size_t index = head; index < order.size() - tail; ++index) {
        const Placed& piece = order[index];
        piece.widget->setContentsMargins(piece.indent, piece.gap, 0, 0);
        column_->insertWidget(1 + static_cast<int>(index), piece.widget);
        // A child made after its parent is visible starts hidden, and so does a call that an
        // earlier refresh put out of view.
        if (piece.widget->isHidden()) piece.widget->show();
    }
    // From here placed_ names only pieces in view, so the deletions below leave no dangling
    // pointer in it for the next comparison.
    placed_ = std::move(order);

    // Calls kept out of view stay made, hidden, for the next grouping that shows them, while the log
    // still holds them; every other piece that is not shown goes.
    const auto madeCalls = std::count_if(shown_.begin(), shown_.end(), [](const auto& entry) {
        return entry.second.item.kind == MeasureItem::Kind::call;
    });
    // Fewer calls in the log than rows made means that some rows belong to calls that have gone.
    // With 8 rows made and 5 calls logged, all call rows out of view are deleted, since only the
    // counts are compared; a row needed later is simply made again.
    const bool logShrank = calls->size() < static_cast<size_t>(madeCalls);
    // The loop advances in its body, because erase already returns the entry that follows.
    for (auto entry = shown_.begin(); entry != shown_.end();) {
        if (live.contains(entry->first)) {
            ++entry;
            continue;
        }
        if (entry->second.item.kind == MeasureItem::Kind::call && !logShrank) {
            if (!entry->second.widget->isHidden()) entry->second.widget->hide();
            ++entry;
            continue;
        }
        delete entry->second.widget;
        entry = shown_.erase(entry);
    }
    live_ = std::move(live);
    // Enabling the column does not lay it out by itself; invalidate drops the sizes it has cached
    // and asks for a single pass over the finished order.
    column_->setEnabled(true);
    column_->invalidate();
}

} // namespace dravik
