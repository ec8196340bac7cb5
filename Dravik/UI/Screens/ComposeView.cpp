/*
 * Shows a composing run in two halves: the inputs with an optional editable review list on the
 * left, and on the right the documents, translations or batch replies, one tab at a time. User
 * actions change the run or a few view fields (tab_, selected_, editing_, adding_) and then
 * schedule the binding; refresh() draws from both. To keep focus, typed text and scrolling steady,
 * the review rows and the result pane each carry a string key, and are rebuilt when it changes.
 * Documents are the exception: their pane stays and its parts are updated in place.
 */
#include "Dravik/UI/Screens/ComposeView.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Dravik/UI/Components/Clipboard.h"
#include "Dravik/UI/Components/Divider.h"
#include "Dravik/UI/Components/GrowingTextEdit.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnAI/Translate/Translator.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

constexpr int composeInputWidth = 380;
// Tab ids decide which pane showResult() builds: this exact id means the batch, the prefix below
// means a translation, and other ids are looked up among the outputs.
constexpr std::string_view composeBatchTabId = "batch";
constexpr std::string_view composeTranslationPrefix = "tr-";

// The secondary tone leaves the switch and takes the final return, which also covers a value
// outside the listed cases.
QColor composeToneColor(ComposeLook::Tone tone, const QColor& tint) {
    switch (tone) {
    case ComposeLook::Tone::tint:
        return tint;
    case ComposeLook::Tone::green:
        return Theme::color(SystemColor::green);
    case ComposeLook::Tone::red:
        return Theme::color(SystemColor::red);
    case ComposeLook::Tone::orange:
        return Theme::color(SystemColor::orange);
    case ComposeLook::Tone::secondary:
        break;
    }
    return Theme::secondaryLabel();
}

QLabel* composeWrappingLabel(const QString& text, TextStyle style, const QColor& color, QWidget* parent) {
    auto* label = textLabel(text, style, color, QFont::Normal, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A rounded card; `fill` behind its content.
QFrame* composeCard(const QColor& fill, QWidget* parent) {
    auto* card = new QFrame(parent);
    // The style rule selects by object name, so it does not spread to labels inside the card.
    // Whoever renames the card must change the rule as well, as showBatch() does for its summary.
    card->setObjectName("composeCard");
    card->setStyleSheet(
        QStringLiteral("#composeCard { background-color: rgba(%1, %2, %3, %4); border-radius: 12px; }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alphaF()));
    return card;
}

QColor composeFaded(QColor color, double opacity) {
    color.setAlphaF(opacity);
    return color;
}

QToolButton* composeSymbolButton(std::string_view symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(SymbolIcon::icon(symbol, 14, Theme::label()));
    SymbolIcon::markSymbol(button, symbol);
    button->setFixedSize(22, 18);
    return button;
}

// A review row: calls back on a click and a double click.
class ComposeReviewRow : public QLabel {
  public:
    // Qt sends a press before it sends a double click, so the click callback has already run when
    // the double click arrives. doubleClickRow() therefore clears the selection that the press
    // made.
    ComposeReviewRow(const QString& text, std::function<void()> click, std::function<void()> doubleClick,
                     QWidget* parent)
        : QLabel(text, parent), click_(std::move(click)), doubleClick_(std::move(doubleClick)) {}

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && click_) click_();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && doubleClick_) doubleClick_();
    }

  private:
    std::function<void()> click_;
    std::function<void()> doubleClick_;
};

// An output with no text yet has no entry in the map; it yields an empty string, so callers need
// no check of their own.
std::string composeText(const std::map<std::string, std::string>& texts, const std::string& id) {
    auto found = texts.find(id);
    return found == texts.end() ? std::string() : found->second;
}

} // namespace

ComposeView::ComposeView(std::shared_ptr<vel::ComposeRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent),
      followWorking_([this](const std::optional<std::string>& working) {
          // When nothing is being worked on, tab_ is left alone, so the tab shown last stays open
          // after the run ends.
          if (working) tab_ = *working;
      }) {
    setObjectName("composeView");
    auto* frame = new QHBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);

    auto* inputScroll = new QScrollArea(this);
    inputScroll->setFixedWidth(composeInputWidth);
    inputScroll->setWidgetResizable(true);
    inputScroll->setFrameShape(QFrame::NoFrame);
    inputScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inputs = new QWidget(inputScroll);
    auto* inputColumn = new QVBoxLayout(inputs);
    inputColumn->setContentsMargins(20, 20, 20, 20);
    inputColumn->setSpacing(8);
    buildInputs(inputColumn);
    // The stretch gathers the spare height below the inputs, so they stay together at the top.
    inputColumn->addStretch(1);
    inputScroll->setWidget(inputs);
    frame->addWidget(inputScroll);
    frame->addWidget(divider(Qt::Vertical, this));

    auto* results = new QWidget(this);
    auto* resultColumn = new QVBoxLayout(results);
    resultColumn->setContentsMargins(20, 20, 20, 20);
    resultColumn->setSpacing(12);
    buildResults(resultColumn);
    frame->addWidget(results, 1);

    // The watches and the flush come last because refresh() uses the picker, the status label and
    // the content column that buildInputs() and buildResults() have just made.
    binding().watch(this->run()->texts());
    binding().watch(this->run()->valid());
    binding().watch(this->run()->fixes());
    binding().watch(this->run()->dropped());
    binding().watch(this->run()->named());
    binding().watch(this->run()->matched());
    binding().watch(this->run()->batch());
    binding().watch(this->run()->items());
    binding().watch(this->run()->translations());
    binding().watch(this->run()->working());
    binding().flush();
}

// Fills the left half. The batch part is made only for a config that has a batch, and the handlers
// in it share one pattern: change the view fields, tell the run, then schedule a refresh.
void ComposeView::buildInputs(QVBoxLayout* column) {
    const auto& config = run()->config();
    column->addWidget(new SectionTitle(qtext(config.inputTitle), "list.bullet.rectangle", this));
    for (const auto& input : config.inputs)
        column->addWidget(
            composeWrappingLabel(qtext("• " + input), TextStyle::callout, Theme::label(), this));
    // Without a batch the review widgets are never made. refresh() tests batchTitle_ for this and
    // skips showReviews(), which uses them without checks.
    if (!config.batch) return;

    column->addSpacing(6);
    column->addWidget(divider(Qt::Horizontal, this));
    column->addSpacing(6);
    batchTitle_ = new SectionTitle({}, "text.bubble", this);
    batchTitle_->setObjectName("composeBatchTitle");
    column->addWidget(batchTitle_);

    auto* header = new QHBoxLayout;
    const std::string noun = ComposeLook::itemNoun(config.batch->title);
    ownReviews_ = new QPushButton(qtext(ComposeLook::ownItemsTitle(noun)), this);
    ownReviews_->setIcon(SymbolIcon::icon("square.and.pencil", 14, Theme::label()));
    ownReviews_->setFont(Theme::font(TextStyle::callout));
    // The selected and edited rows are kept as indexes into the present list, so they are dropped
    // before the batch is reset. Otherwise they could point at other reviews afterwards.
    connect(ownReviews_, &QPushButton::clicked, this, [this] {
        selected_.reset();
        editing_.reset();
        this->run()->resetBatch();
        openNewReview();
    });
    samples_ = new QPushButton(QStringLiteral("샘플로"), this);
    samples_->setFont(Theme::font(TextStyle::callout));
    // Goes back to the config's own reviews and closes the new review field, so the list shows the
    // samples alone.
    connect(samples_, &QPushButton::clicked, this, [this] {
        selected_.reset();
        editing_.reset();
        adding_ = false;
        const auto& batch = this->run()->config().batch;
        this->run()->setItems(batch ? batch->items : std::vector<std::string>());
        binding().schedule();
    });
    header->addWidget(ownReviews_);
    header->addWidget(samples_);
    header->addStretch(1);
    column->addLayout(header);

    hint_ = textLabel(qtext(ComposeLook::addHint(noun)), TextStyle::callout,
                      Theme::secondaryLabel(), QFont::Normal, this);
    column->addWidget(hint_);

    reviewList_ = new QWidget(this);
    auto* list = new QVBoxLayout(reviewList_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // The rows have a holder of their own, so showReviews() can simply append them and they still
    // stand above the new review field and the buttons.
    auto* rowsHolder = new QWidget(reviewList_);
    rowsColumn_ = new QVBoxLayout(rowsHolder);
    rowsColumn_->setContentsMargins(0, 0, 0, 0);
    rowsColumn_->setSpacing(0);
    list->addWidget(rowsHolder);

    newReview_ = new GrowingTextEdit(1, 5, reviewList_);
    newReview_->setObjectName("composeNewReview");
    newReview_->setPlaceholderText(QStringLiteral("리뷰 한 개"));
    newReview_->setFont(Theme::font(TextStyle::callout));
    // The text is copied before the field is cleared, since clearing first would add an empty
    // review. Resetting adding_ makes the next refresh hide the field.
    newReview_->onSubmit = [this] {
        const std::string text = newReview_->text().toStdString();
        newReview_->setText({});
        adding_ = false;
        this->run()->addItem(text);
        binding().schedule();
    };
    // Leaving the field drops what was typed. It is cleared so that the next new review starts
    // blank, because the same widget is used each time.
    newReview_->onExit = [this] {
        newReview_->setText({});
        adding_ = false;
        binding().schedule();
    };
    list->addSpacing(4);
    list->addWidget(newReview_);
    list->addSpacing(6);
    list->addWidget(divider(Qt::Horizontal, reviewList_));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    add_ = composeSymbolButton("plus", reviewList_);
    add_->setObjectName("composeAdd");
    // Selection and editing end first, so the new review field is the only one open for typing.
    connect(add_, &QToolButton::clicked, this, [this] {
        selected_.reset();
        editing_.reset();
        openNewReview();
    });
    remove_ = composeSymbolButton("minus", reviewList_);
    remove_->setObjectName("composeRemove");
    remove_->setToolTip(QStringLiteral("고른 리뷰 빼기"));
    // The index is used while it still matches the list, then cleared: once the item is gone, the
    // same number would select the review that moved up into its place.
    connect(remove_, &QToolButton::clicked, this, [this] {
        if (selected_) this->run()->removeItem(*selected_);
        selected_.reset();
        binding().schedule();
    });
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    list->addSpacing(4);
    list->addLayout(buttons);
    column->addWidget(reviewList_);
}

// Fills the right half. The picker's options come from the run's tabs once, here; the pane below
// them is exchanged later by replaceContent().
void ComposeView::buildResults(QVBoxLayout* column) {
    std::vector<SegmentedPicker::Option> options;
    for (const auto& [id, title] : run()->tabs())
        options.push_back({qtext(title), id});
    picker_ = new SegmentedPicker(std::move(options), 0, this);
    // A picker value can be of several types, and tab ids are strings. A value of another type
    // leaves tab_ as it was.
    picker_->onChange = [this](const SegmentedPicker::Value& value) {
        if (const auto* id = std::get_if<std::string>(&value)) tab_ = *id;
        binding().schedule();
    };
    column->addWidget(picker_, 0, Qt::AlignLeft);

    translationStatus_ =
        new SymbolLabel({}, "character.bubble", Theme::font(TextStyle::callout, QFont::DemiBold),
                        Theme::secondaryLabel(), Theme::secondaryLabel(), this);
    translationStatus_->setObjectName("composeTranslationStatus");
    column->addWidget(translationStatus_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget(scroll);
    contentColumn_ = new QVBoxLayout(holder);
    contentColumn_->setContentsMargins(0, 0, 12, 0);
    contentColumn_->setSpacing(0);
    // This stretch stays the last item for good. replaceContent() inserts each pane at position 0,
    // above it, so a short result sits at the top.
    contentColumn_->addStretch(1);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
}

// tab_ is only the wish of the user or of the running work; this settles it against the tabs the
// run has now, so callers should use this and not tab_.
std::string ComposeView::currentTab() const {
    return ComposeLook::currentTab(tab_, run()->tabs());
}

// Opens the field in two steps: adding_ makes the next refresh show it, and the focus waits for
// the event loop because the field may still be hidden now. Giving the field as the timer's
// context cancels the call if it is destroyed first.
void ComposeView::openNewReview() {
    adding_ = true;
    binding().schedule();
    QTimer::singleShot(0, newReview_, [field = newReview_] { field->setFocus(); });
}

// Clicking the selected row clears the selection. With row 2 selected, a click on 2 leaves none
// and a click on 3 selects 3.
void ComposeView::clickRow(int index) {
    selected_ = selected_ == index ? std::nullopt : std::optional<int>(index);
    binding().schedule();
}

// Turns a row into an edit field by setting editing_, which showReviews() reads. The index was
// fixed when the row was built, so it is checked against the list as it is now.
void ComposeView::doubleClickRow(int index) {
    const auto items = run()->items().get();
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    selected_.reset();
    adding_ = false;
    editing_ = index;
    binding().schedule();
}

// Copies a reply, marks its row as copied and starts a timer that takes the mark off again. The
// mark is part of the key in showBatch(), which is why both changes have to schedule a refresh.
void ComposeView::copyReply(const vel::BatchResult& row) {
    std::string text = ComposeLook::memberText(row.fields, "reply");
    // A batch without a reply copies its first long text (a message to parents).
    if (text.empty() && run()->config().batch) {
        // The first long text decides, even when it is empty: the search stops there and does not
        // go on to a later field.
        for (const auto& field : run()->config().batch->fields) {
            if (field.type != quarn::FieldSpec::FieldType::longtext) continue;
            text = ComposeLook::memberText(row.fields, field.name);
            break;
        }
    }
    copyPlainText(qtext(text));
    copyMark_.copied(row.id);
    // Each copy has its own timer and carries its row's id, so that reset() can tell whose mark
    // has run out when several replies are copied quickly. A refresh follows only if it reports a
    // change.
    auto* timer = new QTimer(this);
    timer->setObjectName("composeCopyReset");
    timer->setSingleShot(true);
    timer->setInterval(ComposeLook::CopyMark::resetMilliseconds);
    connect(timer, &QTimer::timeout, this, [this, timer, id = row.id] {
        if (copyMark_.reset(id)) binding().schedule();
        timer->deleteLater();
    });
    timer->start();
    binding().schedule();
}

void ComposeView::refresh() {
    // This comes first because it may change tab_, which showResult() reads below. The tab then
    // moves to the new piece of work in the same refresh.
    followWorking_.update(run()->working().get());
    const bool running = run()->state().isRunning();
    if (batchTitle_) showReviews(running);

    const std::string status = run()->translationStatus();
    translationStatus_->setVisible(!status.empty());
    if (!status.empty()) {
        // A status with no work in progress counts as finished and gets the check mark and the
        // tint; while something is being worked on it stays in the secondary colour.
        const bool idle = !run()->working().get().has_value();
        translationStatus_->setText(qtext(status));
        translationStatus_->setSymbol(idle ? "checkmark.circle.fill" : "character.bubble");
        const QColor color = idle ? tint() : Theme::secondaryLabel();
        translationStatus_->setColors(color, color);
    }
    showResult();
}

// MARK: Reviews

QLabel* ComposeView::reviewRow(int index, const std::string& text) {
    // An empty selected_ compares unequal to every index, so with no selection no row is drawn as
    // chosen.
    const bool chosen = selected_ == index;
    auto* row = new ComposeReviewRow(
        qtext(ComposeLook::itemText(run()->config().batch->title, text)), [this, index] { clickRow(index); },
        [this, index] { doubleClickRow(index); }, this);
    row->setObjectName("composeReviewRow");
    row->setWordWrap(true);
    // Reviews are typed by the user, so a label must not take something like <b> in them for
    // markup.
    row->setTextFormat(Qt::PlainText);
    row->setFont(Theme::font(TextStyle::callout));
    row->setContentsMargins(8, 5, 8, 5);
    const QColor text_color = chosen ? Theme::label() : Theme::secondaryLabel();
    const QColor fill = chosen ? composeFaded(tint(), 0.15) : QColor(Qt::transparent);
    row->setStyleSheet(
        QStringLiteral("#composeReviewRow { color: %1; background-color: rgba(%2, %3, %4, %5); "
                       "border-radius: 5px; }")
            .arg(text_color.name())
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alphaF()));
    return row;
}

// Brings the review part in line with the run. Titles and buttons are set on each refresh, but the
// rows are rebuilt only when their key changes, so that streamed results do not disturb a review
// being edited.
void ComposeView::showReviews(bool running) {
    const auto items = run()->items().get();
    const bool custom = run()->hasCustomItems();
    batchTitle_->setText(qtext(ComposeLook::batchTitle(custom, run()->config().batch->title, items.size())));
    samples_->setVisible(custom);
    ownReviews_->setEnabled(!running);
    samples_->setEnabled(!running);
    hint_->setVisible(items.empty() && !adding_);
    // Indexes past the end are dropped before the key is built from them. When a list shrinks to 3
    // items, index 3 goes and index 2 stays.
    if (editing_ && *editing_ >= static_cast<int>(items.size())) editing_.reset();
    if (selected_ && *selected_ >= static_cast<int>(items.size())) selected_.reset();

    // The key holds everything the rows are drawn from. With row 1 selected, none edited and the
    // reviews Good and Slow, it is 1|-1|Good|Slow, where -1 stands for none.
    std::string key = std::to_string(selected_.value_or(-1)) + "|" + std::to_string(editing_.value_or(-1));
    for (const auto& item : items)
        key += "|" + item;
    if (key != rowsKey_) {
        rowsKey_ = std::move(key);
        // Old rows are hidden at once so they do not show beside the new ones, but deleted later,
        // because a refresh may come while one of them is still handling an event.
        for (auto* row : rows_) {
            row->hide();
            row->deleteLater();
        }
        rows_.clear();
        // editField_ points at one of the rows just given up, so it is cleared and set again only
        // if a row is being edited.
        editField_ = nullptr;
        for (int index = 0; index < static_cast<int>(items.size()); ++index) {
            if (editing_ == index) {
                auto* field = new GrowingTextEdit(1, 5, this);
                field->setObjectName("composeEditReview");
                field->setPlaceholderText(QStringLiteral("리뷰"));
                field->setFont(Theme::font(TextStyle::callout));
                field->setText(qtext(items[index]));
                // The index stays right for as long as this field lives: a change to the list
                // changes the key, which replaces the field. The text is read first, while the
                // field is still there.
                field->onSubmit = [this, field, index] {
                    const std::string text = field->text().toStdString();
                    editing_.reset();
                    this->run()->updateItem(index, text);
                    binding().schedule();
                };
                // Leaving without submitting only ends the editing. The key changes with it, so a
                // plain row with the run's unchanged text takes the field's place.
                field->onExit = [this] {
                    editing_.reset();
                    binding().schedule();
                };
                editField_ = field;
                rows_.push_back(field);
                // Focus waits for the event loop, when the field is in the layout. The field is
                // also the timer's context, so nothing runs if it has been replaced by then.
                QTimer::singleShot(0, field, [field] { field->setFocus(); });
            } else {
                rows_.push_back(reviewRow(index, items[index]));
            }
            rowsColumn_->addWidget(rows_.back());
        }
    }
    newReview_->setVisible(adding_);
    const auto button = ComposeLook::addButton(items.size(), adding_, running);
    add_->setEnabled(button.enabled);
    add_->setToolTip(qtext(button.tooltip));
    // Removing needs a selected row and a run at rest, which keeps the indexes from shifting while
    // replies are being written.
    remove_->setEnabled(selected_.has_value() && !running);
    reviewList_->setEnabled(!running);
}

// MARK: Results

void ComposeView::replaceContent(QWidget* content, std::string key) {
    // Swaps the pane shown and records the key it was built for. The old pane is deleted later,
    // not now, because the swap may come from a button inside it. A null content leaves the area
    // empty.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    contentKey_ = std::move(key);
    if (content_) contentColumn_->insertWidget(0, content_);
}

// Picks the builder for the current tab. Each builder decides for itself, by key, whether the pane
// on screen can stay.
void ComposeView::showResult() {
    const std::string tab = currentTab();
    if (!tab.empty()) picker_->setSelected(tab);
    if (tab == composeBatchTabId) {
        showBatch();
        return;
    }
    if (tab.starts_with(composeTranslationPrefix)) {
        showTranslation(tab);
        return;
    }
    for (const auto& output : run()->config().outputs) {
        if (output.id == tab) {
            showDocument(output);
            return;
        }
    }
    // Reached when the tab matches no output, for example when there are no tabs; the area is then
    // emptied and the key cleared with it.
    replaceContent(nullptr, "");
}

// Works in two stages: the first builds an empty pane when another output or kind of result was
// shown, and the second fills its parts by object name on each refresh. Text can thus grow in
// place while it streams in.
void ComposeView::showDocument(const vel::ComposeOutput& output) {
    const bool json = output.kind == vel::ComposeOutput::Kind::json;
    const std::string key = "doc:" + output.id;
    if (contentKey_ != key) {
        auto* pane = new QWidget(this);
        auto* column = new QVBoxLayout(pane);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto* header = new QHBoxLayout;
        auto* pill = new Pill({}, std::nullopt, Theme::secondaryLabel(), false, pane);
        pill->setObjectName("composeJSONPill");
        auto* spinner = new Spinner(16, pane);
        spinner->setObjectName("composeSpinner");
        auto* copy = new QPushButton(QStringLiteral("복사"), pane);
        copy->setObjectName("composeCopyDocument");
        // The id is captured and the text looked up at the click, so the copy has the document as
        // it stands then and not as it was when the pane was built.
        connect(copy, &QPushButton::clicked, this,
                [this, id = output.id] { copyPlainText(qtext(composeText(run()->texts().get(), id))); });
        header->addWidget(pill);
        header->addWidget(spinner);
        header->addStretch(1);
        header->addWidget(copy);
        column->addLayout(header);
        // Makes one of the note lines. The three start without text, and the second stage shows
        // those the run has something to say about.
        auto note = [&](const char* name, std::optional<std::string> symbol, const QColor& color) {
            auto* label =
                new SymbolLabel({}, std::move(symbol), Theme::font(TextStyle::callout), color, color, pane);
            label->setObjectName(name);
            label->setWrapping();
            column->addWidget(label);
            return label;
        };
        note("composeFactCheck", "checkmark.circle.fill", Theme::color(SystemColor::green));
        note("composeFixes", "character.cursor.ibeam", Theme::color(SystemColor::orange));
        note("composeDropped", "minus.circle", Theme::color(SystemColor::orange));
        if (json) {
            auto* body = new QLabel(pane);
            body->setObjectName("composeJSONBody");
            QFont font(Theme::monospaceFontFamily);
            font.setPixelSize(14);
            body->setFont(font);
            body->setTextFormat(Qt::PlainText);
            body->setWordWrap(true);
            body->setTextInteractionFlags(Qt::TextSelectableByMouse);
            body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            column->addWidget(body);
        } else {
            auto* body = new StreamText({}, 18, qtext(run()->guide()), pane);
            body->setObjectName("composeStreamBody");
            column->addWidget(body);
        }
        replaceContent(pane, key);
    }

    // The parts are found by the names given above and used without a null check, so a name
    // changed in one place must be changed in the other.
    auto* pane = content_;
    const auto validity = run()->valid().get();
    auto valid = validity.find(output.id);
    auto* pill = pane->findChild<Pill*>("composeJSONPill");
    // Three states: no entry for this output means it has not been checked and the pill is hidden,
    // true means it passed and false that it did not.
    pill->setVisible(json && valid != validity.end());
    if (json && valid != validity.end()) {
        if (valid->second) {
            pill->setLook(QStringLiteral("JSON 검사 통과"), "checkmark.seal",
                          Theme::color(SystemColor::green), false);
        } else {
            pill->setLook(QStringLiteral("JSON 오류"), "xmark.octagon", Theme::color(SystemColor::red),
                          false);
        }
    }
    // With nothing in progress the optional is empty and equals no id, so the spinner shows only
    // in the tab whose document is being written.
    pane->findChild<Spinner*>("composeSpinner")->setVisible(run()->working().get() == output.id);

    auto* fact = pane->findChild<SymbolLabel*>("composeFactCheck");
    const auto note = run()->factCheck(output.id);
    fact->setVisible(note.has_value());
    if (note) {
        const QColor color = Theme::color(note->clean ? SystemColor::green : SystemColor::orange);
        fact->setText(qtext(note->text));
        fact->setSymbol(note->clean ? "checkmark.circle.fill" : "exclamationmark.triangle.fill");
        fact->setColors(color, color);
        fact->textLabel()->setFont(Theme::font(TextStyle::callout, QFont::DemiBold));
    }
    // The summaries are optional. When one is absent its label is hidden and keeps its old text,
    // which is replaced before it is shown again.
    auto showSummary = [&](const char* name, const std::optional<std::string>& text) {
        auto* label = pane->findChild<SymbolLabel*>(name);
        label->setVisible(text.has_value());
        if (text) label->setText(qtext(*text));
    };
    showSummary("composeFixes", run()->fixSummary(output.id));
    showSummary("composeDropped", run()->droppedSummary(output.id));

    const std::string text = composeText(run()->texts().get(), output.id);
    if (json) {
        pane->findChild<QLabel*>("composeJSONBody")->setText(qtext(text));
    } else {
        auto* body = pane->findChild<StreamText*>("composeStreamBody");
        // The placeholder follows the guide; a new one takes a new body.
        if (body->placeholder() != qtext(run()->guide())) {
            // Clearing the key forces the call below to build a new pane. Its body is made with
            // the present guide, so the second pass finds the two equal and goes on to set the
            // text.
            contentKey_.clear();
            showDocument(output);
            return;
        }
        body->setText(text);
    }
}

// Shows one of three states, tested in this order: a finished translation, one being worked on, or
// the reason it has to wait.
void ComposeView::showTranslation(const std::string& tab) {
    const auto translations = run()->translations().get();
    // A result names only its language, so the prefix is put before it to compare: the language en
    // belongs to the tab tr-en.
    const auto found = std::find_if(translations.begin(), translations.end(), [&](const auto& result) {
        return std::string(composeTranslationPrefix) + result.language == tab;
    });
    const bool working = run()->working().get() == tab;
    const std::string wait = run()->translationWaitText();
    // The tab tr-en gives tr:tr-en|done when finished and tr:tr-en|working before that. The
    // waiting state has its text in the key, so a new reason redraws the pane.
    std::string key = "tr:" + tab +
                      (found != translations.end() ? "|done"
                       : working                   ? "|working"
                                                   : "|" + wait);
    if (key == contentKey_) return;

    auto* pane = new QWidget(this);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (found != translations.end()) {
        const auto [text, tone] = ComposeLook::routePill(found->route);
        auto* pill = new Pill(qtext(text), std::nullopt, composeToneColor(tone, tint()), false, pane);
        pill->setObjectName("composeRoutePill");
        column->addWidget(pill, 0, Qt::AlignLeft);
        // The translated lines keep the document's Markdown (headings, bullets): drawn as the document is.
        std::string translated;
        // The newline goes before each line but the first: "# Menu" and "- Tea" become two lines
        // with none left over at the end. The line breaks matter, since Markdown headings and
        // bullets begin a line.
        for (const auto& line : found->texts)
            translated += (translated.empty() ? "" : "\n") + line;
        auto* body = new StreamText(std::move(translated), 18, {}, pane);
        body->setObjectName("composeTranslationText");
        column->addWidget(body);
    } else if (working) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new Spinner(16, pane));
        row->addWidget(textLabel(QStringLiteral("이 컴퓨터에서 번역하는 중…"), TextStyle::title3,
                                 Theme::secondaryLabel(), QFont::Normal, pane));
        row->addStretch(1);
        column->addLayout(row);
    } else {
        auto* label = composeWrappingLabel(qtext(wait), TextStyle::title3, Theme::secondaryLabel(), pane);
        label->setObjectName("composeTranslationWait");
        column->addWidget(label);
    }
    replaceContent(pane, std::move(key));
}

// Draws a summary card over the rows so far, one card per finished row, and a line for the reply
// being written. The pane is rebuilt whole, but only when its key changes.
void ComposeView::showBatch() {
    const auto rows = run()->batch().get();
    const size_t items = run()->items().get().size();
    // Each answer comes whole from a call that streams nothing: while one is written, a line says so.
    const bool writing = run()->working().get() == std::string(composeBatchTabId) && rows.size() < items;
    // With 3 items, no copy mark, one finished row a and another in work, the key is
    // batch|3||writing|a. Ids are enough to stand for the rows because each arrives whole.
    std::string key = "batch|" + std::to_string(items) + "|" + copyMark_.marked().value_or("") +
                      (writing ? "|writing" : "");
    for (const auto& row : rows)
        key += "|" + row.id;
    if (key == contentKey_) return;

    auto* pane = new QWidget(this);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const auto& batch = run()->config().batch;
    // Returns a pointer into the config's own field list, or null when the batch has no such
    // field. The summary parts below depend on that null to leave themselves out.
    auto fieldNamed = [&](std::string_view name) -> const quarn::FieldSpec* {
        if (!batch) return nullptr;
        for (const auto& field : batch->fields) {
            if (field.name == name) return &field;
        }
        return nullptr;
    };

    if (batch && !rows.empty()) {
        auto* summary = composeCard(composeFaded(tint(), 0.07), pane);
        summary->setObjectName("composeSummary");
        // The card's style rule selects #composeCard. With the new object name it would no longer
        // match and the card would lose its fill, so the rule is renamed too.
        summary->setStyleSheet(summary->styleSheet().replace("#composeCard", "#composeSummary"));
        auto* lines = new QVBoxLayout(summary);
        lines->setContentsMargins(12, 12, 12, 12);
        lines->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        if (const auto* sentiment = fieldNamed("sentiment")) {
            for (const auto& count : vel::ComposeRun::optionCounts(*sentiment, rows)) {
                auto* pill = new Pill(qtext(ComposeLook::countText(count)), std::nullopt,
                                      composeToneColor(ComposeLook::sentimentTone(count.first), tint()),
                                      false, summary);
                pill->setObjectName("composeSentimentCount");
                top->addWidget(pill);
            }
        }
        // The batch's own flag is counted here unless it is one of the review fields, which are
        // shown separately; owner_check has its own count below, so it is not shown twice.
        if (batch->flag && !ComposeLook::isReviewField(batch->flag->field)) {
            const auto* flagged = fieldNamed(batch->flag->field);
            // Both tests are needed: the flag may name a field the batch does not have, which
            // leaves flagged null, and a count of zero is not worth a pill.
            if (int count = vel::ComposeRun::trueCount(batch->flag->field, rows); flagged && count > 0) {
                auto* pill = new Pill(QStringLiteral("%1 %2").arg(qtext(flagged->title)).arg(count),
                                      "hand.raised", Theme::color(SystemColor::orange), true, summary);
                pill->setObjectName("composeFlagCount");
                top->addWidget(pill);
            }
        }
        if (int owners = vel::ComposeRun::trueCount("owner_check", rows); owners > 0) {
            auto* pill = new Pill(QStringLiteral("사장님 확인 %1").arg(owners), "hand.raised",
                                  Theme::color(SystemColor::orange), true, summary);
            pill->setObjectName("composeOwnerCount");
            top->addWidget(pill);
        }
        top->addStretch(1);
        auto* progress = textLabel(qtext(ComposeLook::progressText(rows.size(), items)), TextStyle::callout,
                                   Theme::secondaryLabel(), QFont::Normal, summary);
        progress->setObjectName("composeProgress");
        // Digits of equal width keep the counter from shifting as the numbers change. The second
        // family supplies characters the monospace one lacks.
        QFont digits = progress->font();
        digits.setStyleHint(QFont::Monospace);
        digits.setFamilies({Theme::monospaceFontFamily, Theme::fontFamily});
        progress->setFont(digits);
        top->addWidget(progress);
        lines->addLayout(top);
        if (const auto* topic = fieldNamed("topic")) {
            if (auto line = ComposeLook::topicLine(vel::ComposeRun::optionCounts(*topic, rows))) {
                auto* label =
                    composeWrappingLabel(qtext(*line), TextStyle::callout, Theme::secondaryLabel(), summary);
                label->setObjectName("composeTopics");
                lines->addWidget(label);
            }
        }
        column->addWidget(summary);
    }

    for (const auto& row : rows) {
        auto* card = composeCard(Theme::secondaryBackground(), pane);
        auto* lines = new QVBoxLayout(card);
        lines->setContentsMargins(12, 12, 12, 12);
        lines->setSpacing(6);
        auto* head = new QHBoxLayout;
        auto* item =
            composeWrappingLabel(qtext(ComposeLook::itemText(run()->config().batch->title, row.item)),
                                 TextStyle::callout, Theme::secondaryLabel(), card);
        head->addWidget(item, 1);
        const std::string topic = ComposeLook::memberText(row.fields, "topic");
        // A row may lack a topic or a sentiment. memberText() is then empty, and no pill is made
        // instead of an empty one.
        if (!topic.empty()) {
            auto* pill = new Pill(qtext(topic), std::nullopt, Theme::secondaryLabel(), false, card);
            pill->setObjectName("composeTopicPill");
            head->addWidget(pill);
        }
        const std::string sentiment = ComposeLook::memberText(row.fields, "sentiment");
        if (!sentiment.empty()) {
            auto* mood =
                new Pill(qtext(sentiment), std::nullopt,
                         composeToneColor(ComposeLook::sentimentTone(sentiment), tint()), false, card);
            mood->setObjectName("composeSentimentPill");
            head->addWidget(mood);
        }
        // The batch's other fields, whatever their names: choices as pills, texts below the reply.
        std::vector<const quarn::FieldSpec*> texts;
        if (batch) {
            for (const auto& field : batch->fields) {
                // Review fields have fixed places on the card, so they are skipped here; otherwise
                // a topic would appear twice.
                if (ComposeLook::isReviewField(field.name)) continue;
                if (field.type == quarn::FieldSpec::FieldType::boolean) {
                    // A flag is shown only when it is true; its pill carries the field's title,
                    // since the value itself would say nothing.
                    if (!ComposeLook::memberIsTrue(row.fields, field.name)) continue;
                    auto* pill = new Pill(qtext(field.title), "hand.raised",
                                          Theme::color(SystemColor::orange), true, card);
                    pill->setObjectName("composeFlagPill");
                    head->addWidget(pill);
                } else if (field.type == quarn::FieldSpec::FieldType::enumeration) {
                    const std::string value = ComposeLook::memberText(row.fields, field.name);
                    if (value.empty()) continue;
                    auto* pill = new Pill(qtext(value), std::nullopt, Theme::secondaryLabel(), false, card);
                    pill->setObjectName("composeFieldPill");
                    head->addWidget(pill);
                } else {
                    // Texts are set aside because they go below the reply, which is added after
                    // this loop. The pointers lead into the config's field list and are used only
                    // within this pass.
                    texts.push_back(&field);
                }
            }
        }
        if (ComposeLook::memberIsTrue(row.fields, "owner_check")) {
            auto* pill = new Pill(QStringLiteral("사장님 확인"), "hand.raised",
                                  Theme::color(SystemColor::orange), true, card);
            pill->setObjectName("composeOwnerPill");
            head->addWidget(pill);
        }
        lines->addLayout(head);
        const std::string replyText = ComposeLook::memberText(row.fields, "reply");
        // An empty reply is left out when other text fields can take its place. With no such
        // fields its label is kept even if empty, so the card keeps its usual form.
        if (!replyText.empty() || texts.empty()) {
            auto* reply = composeWrappingLabel(qtext(replyText), TextStyle::title3, Theme::label(), card);
            reply->setObjectName("composeReply");
            lines->addWidget(reply);
        }
        for (const auto* field : texts) {
            const std::string value = ComposeLook::memberText(row.fields, field->name);
            if (value.empty()) continue;
            // A long text stands alone in the large style like a reply. A shorter field needs its
            // title to make sense: the title Tip with the value Call back reads Tip: Call back.
            const bool main = field->type == quarn::FieldSpec::FieldType::longtext;
            auto* label = composeWrappingLabel(qtext(main ? value : field->title + ": " + value),
                                               main ? TextStyle::title3 : TextStyle::callout,
                                               main ? Theme::label() : Theme::secondaryLabel(), card);
            label->setObjectName("composeFieldText");
            lines->addWidget(label);
        }
        auto* foot = new QHBoxLayout;
        foot->addStretch(1);
        const bool marked = copyMark_.marked() == row.id;
        auto* copy = new QPushButton(marked ? QStringLiteral("복사됨") : QStringLiteral("복사"), card);
        copy->setObjectName("composeCopyReply");
        copy->setIcon(SymbolIcon::icon(marked ? "checkmark" : "doc.on.doc", 14, Theme::label()));
        SymbolIcon::markSymbol(copy, marked ? "checkmark" : "doc.on.doc");
        copy->setFont(Theme::font(TextStyle::callout));
        // The row is captured by value, because rows is a local copy that is gone by the time the
        // button is clicked.
        connect(copy, &QPushButton::clicked, this, [this, row] { copyReply(row); });
        foot->addWidget(copy);
        lines->addLayout(foot);
        column->addWidget(card);
    }
    // This line comes after the finished cards, where the next one will appear. Its disappearance
    // changes the key, so the last reply's arrival redraws the pane without it.
    if (writing) {
        auto* line = new QWidget(pane);
        line->setObjectName("composeBatchWriting");
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new Spinner(16, line));
        auto* label = composeWrappingLabel(qtext(ComposeLook::batchWritingText(rows.size(), items)),
                                           TextStyle::callout, Theme::secondaryLabel(), line);
        label->setObjectName("composeBatchWritingText");
        row->addWidget(label, 1);
        column->addWidget(line);
    }
    replaceContent(pane, std::move(key));
}

} // namespace dravik
