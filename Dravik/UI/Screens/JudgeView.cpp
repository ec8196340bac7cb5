/*
 * Draws the judging screen: the calls on the left and, on the right, the page of the current call
 * or a hint when there is none. List clicks, option buttons and digit keys change cursor_ or the
 * run's answers and then ask the binding for a redraw; refresh() reads both back and builds the
 * page anew, so the page holds no answers of its own. Pointers such as picker_, done_ and summary_
 * and the button vectors refer to the page built last and must be reset along with it. The list's
 * entries are rebuilt just when their content changes.
 */
#include "Dravik/UI/Screens/JudgeView.h"

#include "Dravik/Model/Demo/DemoRules.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include "Dravik/Model/Demo/ScreenCheck.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// The one warning colour of the screen: disagreeing captions and values, partial marks, unfinished
// progress and the second model's bars share it.
QColor judgeOrange() {
    return Theme::color(SystemColor::orange);
}

// Takes the colour by value, so the caller's colour keeps its own opacity.
QColor judgeFaded(QColor color, double opacity) {
    color.setAlphaF(opacity);
    return color;
}

// Style sheets need the opacity spelled out, since QColor::name() drops it by default. Red at half
// opacity becomes "rgba(255, 0, 0, 0.500)".
QString judgeRGBA(const QColor& color) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

// A small bordered button in the tint when chosen, else in the secondary colour. It takes no focus, so the
// digit keys stay with the detail area after a click.
QPushButton* judgeButton(const QString& text, bool chosen, const QColor& tint) {
    auto* button = new QPushButton(text);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::font(TextStyle::callout));
    const QColor color = Theme::textColor(chosen ? tint : Theme::secondaryLabel());
    // The text gets the full colour, while border and ground are faded from the same one: the
    // border to 0.5, the ground to 0.14 when chosen and 0.06 otherwise.
    button->setStyleSheet(
        QString("QPushButton { color: %1; border: 1px solid %2; background: %3; border-radius: 5px;"
                " padding: 2px 8px; }")
            .arg(color.name(), judgeRGBA(judgeFaded(color, 0.5)),
                 judgeRGBA(judgeFaded(color, chosen ? 0.14 : 0.06))));
    // No selector in the style sheet reads this property; it lets other code ask a button for its
    // state without comparing colours.
    button->setProperty("chosen", chosen);
    return button;
}

// A rounded ground for a card or the transcript.
QFrame* judgeGround(const QColor& fill, int inset) {
    // The sheet selects by object name because QLabel derives from QFrame: a plain QFrame rule
    // would also give the labels inside the card this ground and its round corners.
    auto* frame = new QFrame;
    frame->setObjectName("judgeGround");
    frame->setStyleSheet(
        QString("QFrame#judgeGround { background: %1; border-radius: 12px; }").arg(judgeRGBA(fill)));
    // Callers reach this column through layout() and add their texts to it. buildBlind() also
    // casts it to QVBoxLayout, so the layout type must not change without that cast.
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(6);
    return frame;
}

QLabel* judgeWrapped(const QString& text, TextStyle style, const QColor& color,
                     QFont::Weight weight = QFont::Normal) {
    auto* label = textLabel(text, style, color, weight);
    label->setWordWrap(true);
    // Making text selectable by mouse also gives a QLabel click focus. The focus policy must
    // therefore be cleared after this call; in the other order, selecting text would take the
    // digit keys away from the detail area.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

// One entry of the call list: title and caption, the mark at the end.
QWidget* judgeListEntry(const vel::JudgeRow& row, JudgeMark mark) {
    auto* entry = new QWidget;
    auto* line = new QHBoxLayout(entry);
    line->setContentsMargins(10, 6, 10, 6);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(textLabel(qtext(row.item.title), TextStyle::headline, Theme::label(), QFont::DemiBold));
    const auto caption = judgeCaption(row);
    const QColor captionColor = caption.disagrees ? judgeOrange() : Theme::secondaryLabel();
    auto* second = textLabel(qtext(caption.text), TextStyle::caption, captionColor);
    second->setObjectName("judgeCaption");
    // Inside the list the entry's palette gives way to the list's text colour; a style sheet keeps the
    // caption's own.
    second->setStyleSheet(QString("color: %1;").arg(judgeRGBA(captionColor)));
    column->addWidget(second);
    line->addLayout(column, 1);
    // A call without a mark gets no icon at all, so its texts use the full width. Of the other
    // marks, complete is a green tick and the rest count as partial, in orange with a tooltip.
    if (mark != JudgeMark::none) {
        const bool complete = mark == JudgeMark::complete;
        const std::string symbol = complete ? "checkmark.circle.fill" : "circle.lefthalf.filled";
        auto* icon = new QLabel;
        icon->setObjectName("judgeMark");
        icon->setPixmap(SymbolIcon::pixmap(symbol, 18,
                                           complete ? Theme::color(SystemColor::green) : judgeOrange(),
                                           entry->devicePixelRatioF()));
        SymbolIcon::markSymbol(icon, symbol);
        if (!complete) icon->setToolTip(qtext(std::string(judgePartialHelp)));
        line->addWidget(icon, 0, Qt::AlignVCenter);
    }
    return entry;
}

} // namespace

// Builds the fixed parts once: list, divider and the stack of hint and detail area. The parameters
// `run` and `tint` are moved into the base first, so the body must use this->run() and
// this->tint(); the plain names would mean the moved-from parameters.
JudgeView::JudgeView(std::shared_ptr<vel::JudgeRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    list_ = new QListWidget;
    list_->setFixedWidth(listWidth);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Focus from the keyboard would make the first entry current, which reads as picked; the digit keys
    // belong to the detail area anyway.
    list_->setFocusPolicy(Qt::ClickFocus);
    // The picked entry stands on a pale ground of the tint, in every state of the window, no darker than
    // the window's own ground: its texts, the grey caption too, read on it as they do there.
    const QColor accent = this->tint();
    const auto luminance = [](const QColor& colour) {
        return ScreenCheck::luminance({colour.red(), colour.green(), colour.blue()});
    };
    // Mixes the tint into white, starting at 16 % and going down by 2 points until the result is
    // at least as light as the window's ground. A channel of 0 gives 255 - 255 * 0.16 = 214 in the
    // first round and 219 in the second; a channel of 255 stays 255. If no share is light enough,
    // the last and palest one tried is kept.
    QColor picked(Qt::white);
    for (double share = 0.16; share > 0; share -= 0.02) {
        picked = QColor(static_cast<int>(255 + (accent.red() - 255) * share),
                        static_cast<int>(255 + (accent.green() - 255) * share),
                        static_cast<int>(255 + (accent.blue() - 255) * share));
        if (luminance(picked) >= luminance(Theme::windowBackground())) break;
    }
    QPalette listPalette = list_->palette();
    // Both groups are set because the palette keeps a separate highlight for a window without
    // focus, and the picked entry would change its look there.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        listPalette.setColor(group, QPalette::Highlight, picked);
        listPalette.setColor(group, QPalette::HighlightedText, Theme::label());
    }
    list_->setPalette(listPalette);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        // rebuildList() changes the selection itself while updatingList_ is set. Without this
        // guard a redraw would count as a pick, ask for another redraw and pull the focus to the
        // detail area.
        if (updatingList_) return;
        auto selected = list_->selectedItems();
        if (selected.isEmpty()) return;
        pick(selected.front()->data(Qt::UserRole).toString().toStdString());
        // The click left the focus in the list; handing it on lets the next digit key reach
        // eventFilter() at once.
        detail_->setFocus(Qt::MouseFocusReason);
    });
    row->addWidget(list_);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setStyleSheet(QString("color: %1;").arg(Theme::separator().name()));
    row->addWidget(divider);

    auto* right = new QWidget;
    stack_ = new QStackedLayout(right);
    hint_ = new StartHint("checkmark.rectangle.stack", "[시작]을 누르면 두 모델의 판정을 불러옵니다",
                          this->tint());
    stack_->addWidget(hint_);
    detail_ = new QScrollArea;
    detail_->setWidgetResizable(true);
    detail_->setFrameShape(QFrame::NoFrame);
    detail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went with the page's height would change the width left for the page,
    // and its wrapped texts would break differently from call to call.
    detail_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    detail_->setFocusPolicy(Qt::StrongFocus);
    // The filter sees a key press before the scroll area does, so digits can be taken there while
    // keys that are not taken still scroll.
    detail_->installEventFilter(this);
    stack_->addWidget(detail_);
    row->addWidget(right, 1);

    // Watching starts after the widgets exist, since refresh() uses list_, hint_, detail_ and
    // stack_ without checking them. Keep new widgets that refresh() needs above this block.
    binding().watch(this->run()->rows());
    binding().watch(this->run()->human());
    binding().watch(this->run()->blind());
    binding().watch(this->run()->flipped());
    binding().flush();
}

// The id is not checked against the rows here. If no row carries it, rebuildList() simply
// highlights nothing.
void JudgeView::pick(const std::string& call) {
    cursor_.picked = call;
    binding().schedule();
}

// Changes the mode alone: the picked call and the current field stay in cursor_, so switching back
// returns to the same field.
void JudgeView::setBlindMode(bool blind) {
    cursor_.blindMode = blind;
    binding().schedule();
}

// Passes the typed text, not the key code, to judgeDigitKey() together with the cursor. A key it
// takes stops here and brings a redraw; one it refuses goes on to the base class and then to the
// scroll area.
bool JudgeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == detail_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const std::string characters = key->text().toStdString();
        if (judgeDigitKey(*run(), cursor_, characters)) {
            binding().schedule();
            return true;
        }
    }
    return FlowScreenBase::eventFilter(watched, event);
}

// Brings the list in line with the rows in two steps: entries are replaced if something they
// display changed, then the selection is set afresh from cursor_.picked in either case.
void JudgeView::rebuildList(const std::vector<vel::JudgeRow>& rows) {
    std::vector<std::string> shown;
    std::vector<JudgeMark> marks;
    for (const auto& row : rows) {
        const JudgeMark mark = judgeMark(*run(), row.item.id);
        marks.push_back(mark);
        // One string per row holds everything that decides an entry's look, joined by line breaks:
        // id, title, caption and the mark as a number. Anything new drawn by judgeListEntry() must
        // be added here, or a change in it will not reach the screen.
        shown.push_back(row.item.id + "\n" + row.item.title + "\n" + judgeCaption(row).text + "\n" +
                        std::to_string(static_cast<int>(mark)));
    }
    updatingList_ = true;
    if (shown != listShown_) {
        list_->clear();
        for (size_t index = 0; index < rows.size(); ++index) {
            auto* item = new QListWidgetItem;
            // The id travels with the item, so a click and the search below find the call by id
            // and do not depend on its row number.
            item->setData(Qt::UserRole, qtext(rows[index].item.id));
            auto* entry = judgeListEntry(rows[index], marks[index]);
            // A list item does not take its height from the widget set on it, so the size is
            // passed on by hand. The item has to be in the list before setItemWidget(), which also
            // gives the list ownership of the entry.
            item->setSizeHint(entry->sizeHint());
            list_->addItem(item);
            list_->setItemWidget(item, entry);
        }
        listShown_ = std::move(shown);
    }
    // The selection follows the picked call; none is highlighted, not even as the current entry, until
    // one is picked.
    QListWidgetItem* picked = nullptr;
    // With nothing picked the loop ends before its first round and `picked` stays null, which
    // leads to the branch that clears the current row.
    for (int index = 0; cursor_.picked && index < list_->count(); ++index) {
        auto* item = list_->item(index);
        if (item->data(Qt::UserRole).toString().toStdString() == *cursor_.picked) {
            picked = item;
            break;
        }
    }
    list_->clearSelection();
    if (picked) {
        list_->setCurrentItem(picked);
        picked->setSelected(true);
    } else {
        list_->setCurrentRow(-1);
    }
    updatingList_ = false;
}

// Builds a row per choice field: title, both models' values and the option buttons for the human
// label. Grid row 0 is the header, so field 0 sits in row 1. It also refills options_, whose outer
// index is the field and inner index the option.
QWidget* JudgeView::buildTable(const vel::JudgeRow& row) {
    auto* table = new QWidget;
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->addWidget(textLabel("항목", TextStyle::caption, Theme::secondaryLabel(), QFont::Bold), 0, 0);
    const auto [nameA, nameB] = vel::JudgeRun::names(&row);
    grid->addWidget(textLabel(qtext(nameA), TextStyle::caption, Theme::secondaryLabel(), QFont::Bold), 0, 1);
    grid->addWidget(textLabel(qtext(nameB), TextStyle::caption, Theme::secondaryLabel(), QFont::Bold), 0, 2);
    grid->addWidget(textLabel("사람 (숫자키)", TextStyle::caption, tint(), QFont::Bold), 0, 3);

    // A local copy of the labels; `label` below points into it and is valid during this call
    // alone.
    const auto human = run()->human().get();
    const auto labels = human.find(row.item.id);
    const auto fields = run()->choiceFields();
    options_.clear();
    for (size_t index = 0; index < fields.size(); ++index) {
        const auto& field = fields[index];
        const int gridRow = static_cast<int>(index) + 1;
        const bool current = static_cast<int>(index) == cursor_.field;
        if (current) {
            // Drawn first, so the row's cells lie above it.
            auto* ground = new QWidget;
            ground->setObjectName("judgeCurrentField");
            ground->setAttribute(Qt::WA_StyledBackground);
            ground->setStyleSheet(QString("background: %1;").arg(judgeRGBA(judgeFaded(tint(), 0.06))));
            grid->addWidget(ground, gridRow, 0, 1, 4);
        }
        auto* title = textLabel(qtext(field.title), TextStyle::body, Theme::label(),
                                current ? QFont::Bold : QFont::Normal);
        title->setContentsMargins(0, 2, 0, 2);
        grid->addWidget(title, gridRow, 0);
        // A missing answer and a missing field both read as empty text. Two empty values count as
        // equal and stay in the normal colour, while a value against an empty one turns both
        // orange.
        auto valueText = [&](const std::optional<vel::JudgeAnswer>& answer) {
            if (!answer) return std::string();
            auto found = answer->labels.find(field.name);
            return found == answer->labels.end() ? std::string() : found->second.text();
        };
        const std::string a = valueText(row.a);
        const std::string b = valueText(row.b);
        const QColor valueColor = a == b ? Theme::label() : judgeOrange();
        grid->addWidget(textLabel(qtext(a), TextStyle::body, valueColor), gridRow, 1);
        grid->addWidget(textLabel(qtext(b), TextStyle::body, valueColor), gridRow, 2);

        const quarn::JSONValue* label = nullptr;
        if (labels != human.end()) {
            auto found = labels->second.find(field.name);
            if (found != labels->second.end()) label = &found->second;
        }
        const auto chosen = judgeChosenOption(field, label);
        auto* buttons = new QWidget;
        auto* line = new QHBoxLayout(buttons);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(4);
        std::vector<QPushButton*> fieldButtons;
        const auto texts = judgeOptionTexts(field);
        for (size_t option = 0; option < texts.size(); ++option) {
            // Options count from 1, as on the keys: the first button stores 1, and `chosen` is
            // compared on the same scale.
            const int number = static_cast<int>(option) + 1;
            auto* button =
                judgeButton(qtext(judgeButtonText(number, texts[option])), chosen == number, tint());
            const std::string call = row.item.id;
            // The handler outlives this function, so it captures copies of the call id and the
            // field. It moves the current field to the clicked row and leaves the call as it is,
            // unlike the blind buttons.
            connect(button, &QPushButton::clicked, this, [this, call, field, number, index] {
                run()->setLabel(call, field, number);
                cursor_.field = static_cast<int>(index);
                binding().schedule();
            });
            line->addWidget(button);
            fieldButtons.push_back(button);
        }
        line->addStretch(1);
        grid->addWidget(buttons, gridRow, 3);
        options_.push_back(std::move(fieldButtons));
    }
    grid->setColumnStretch(3, 1);
    return table;
}

// Shows both summaries without model names, in the order the run's flip entry asks for. A call
// without an entry counts as not flipped.
QWidget* JudgeView::buildBlind(const vel::JudgeRow& row) {
    auto* blind = new QWidget;
    auto* column = new QVBoxLayout(blind);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    const auto flipped = run()->flipped().get();
    auto flip = flipped.find(row.item.id);
    const bool isFlipped = flip != flipped.end() && flip->second;
    const auto choices = run()->blind().get();
    auto choice = choices.find(row.item.id);
    // No choice yet matches no card and no button.
    const int code = choice == choices.end() ? 0 : choice->second;

    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    // With a flipped call, position 1 shows b and position 2 shows a. The stored code names the
    // position and not the model, so code 1 here means b; whoever evaluates it needs the flip
    // entry too.
    const std::optional<vel::JudgeAnswer>* shown[2] = {isFlipped ? &row.b : &row.a,
                                                       isFlipped ? &row.a : &row.b};
    for (int position = 1; position <= 2; ++position) {
        const auto& answer = *shown[position - 1];
        // A missing answer still gets a card and an empty entry in blindSummaries_, so index 0
        // stays position 1 and index 1 stays position 2.
        const std::string summary = answer ? answer->summary : std::string();
        blindSummaries_.push_back(summary);
        const bool chosen = code == position;
        auto* card =
            judgeGround(chosen ? judgeFaded(tint(), 0.12) : judgeFaded(Theme::secondaryLabel(), 0.08), 14);
        card->setProperty("chosen", chosen);
        card->layout()->addWidget(textLabel(qtext("요약 " + std::to_string(position)), TextStyle::headline,
                                            Theme::label(), QFont::DemiBold));
        card->layout()->addWidget(judgeWrapped(qtext(summary), TextStyle::title3, Theme::label()));
        static_cast<QVBoxLayout*>(card->layout())->addStretch(1);
        cards->addWidget(card, 1);
    }
    column->addLayout(cards);

    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    const auto& labels = judgeBlindChoices();
    for (size_t index = 0; index < labels.size(); ++index) {
        const int number = static_cast<int>(index) + 1;
        auto* button = judgeButton(qtext(judgeButtonText(number, labels[index])), code == number, tint());
        const std::string call = row.item.id;
        // Stores the choice first and then hands the fresh rows and the cursor to
        // judgeMoveToNextCall(), so one click both answers and advances.
        connect(button, &QPushButton::clicked, this, [this, call, number] {
            run()->setBlind(call, number);
            judgeMoveToNextCall(run()->rows().get(), cursor_);
            binding().schedule();
        });
        line->addWidget(button);
        blindButtons_.push_back(button);
    }
    line->addWidget(textLabel("어느 AI인지 가려져 있습니다", TextStyle::caption, Theme::secondaryLabel()));
    line->addStretch(1);
    column->addLayout(line);
    return blind;
}

QWidget* JudgeView::buildSummary() {
    auto* section = new QWidget;
    section->setObjectName("judgeSummary");
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionTitle("사람 판정과 일치율 — 우리 병원 정답지", std::string("chart.bar")));

    const auto scores = run()->fieldScores();
    auto* plot = new QChart;
    plot->setBackgroundVisible(false);
    plot->setMargins(QMargins(0, 0, 0, 0));
    plot->legend()->setAlignment(Qt::AlignRight);
    auto* bars = new QBarSeries;
    auto* a = new QBarSet(qtext(run()->nameA()));
    auto* b = new QBarSet(qtext(run()->nameB()));
    a->setColor(tint());
    b->setColor(judgeOrange());
    a->setBorderColor(Qt::transparent);
    b->setBorderColor(Qt::transparent);
    QStringList categories;
    // Category and both values are appended in the same round, which keeps each pair of bars over
    // its own title. Scores are fractions: 0.85 becomes a bar of 85 on the axis from 0 to 100.
    for (const auto& score : scores) {
        categories << qtext(score.title);
        *a << score.a * 100;
        *b << score.b * 100;
    }
    bars->append(a);
    bars->append(b);
    plot->addSeries(bars);
    auto* axisX = new QBarCategoryAxis;
    axisX->append(categories);
    plot->addAxis(axisX, Qt::AlignBottom);
    // A series can be attached to an axis once both belong to the chart, hence the order. Without
    // the Y axis attached, the bars would not follow its range of 0 to 100.
    bars->attachAxis(axisX);
    auto* axisY = new QValueAxis;
    axisY->setRange(0, 100);
    axisY->setLabelFormat("%d");
    plot->addAxis(axisY, Qt::AlignLeft);
    bars->attachAxis(axisY);
    auto* view = new QChartView(plot);
    view->setObjectName("judgeChart");
    view->setRenderHint(QPainter::Antialiasing);
    view->setFixedHeight(chartHeight);
    view->setStyleSheet("background: transparent;");
    view->setFocusPolicy(Qt::NoFocus);
    column->addWidget(view);

    const auto progress = judgeProgressText(run()->progress());
    auto* progressLine = textLabel(qtext(progress.text), TextStyle::callout,
                                   progress.incomplete ? judgeOrange() : Theme::secondaryLabel());
    progressLine->setObjectName("judgeProgress");
    column->addWidget(progressLine);
    auto* averages = textLabel(qtext(judgeAveragesLine(*run())), TextStyle::callout, Theme::label());
    averages->setObjectName("judgeAverages");
    column->addWidget(averages);
    return section;
}

// Builds the whole page for one call from cursor_ and the run, and resets the pointers and vectors
// that described the previous page. The caller puts it into detail_, which takes ownership.
QWidget* JudgeView::buildDetail(const vel::JudgeRow& row) {
    done_ = nullptr;
    auto* page = new QWidget;
    page->setFocusPolicy(Qt::ClickFocus);
    // A click on an empty part of the page gives the focus to the scroll area, where the event
    // filter waits for digits.
    page->setFocusProxy(detail_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    picker_ = new SegmentedPicker({{"항목 판정", 0}, {"블라인드 비교", 1}}, 300);
    picker_->setSelected(cursor_.blindMode ? 1 : 0);
    picker_->onChange = [this](const SegmentedPicker::Value& value) {
        setBlindMode(std::get<int>(value) == 1);
    };
    for (size_t index = 0; index < 2; ++index) {
        if (auto* button = picker_->button(index)) button->setFocusPolicy(Qt::NoFocus);
    }
    auto* top = new QHBoxLayout;
    top->addWidget(picker_);
    top->addStretch(1);
    // While the judging step waits, the presenter ends it here with the sheet as it stands; every call
    // judged ends it too.
    const auto& state = run()->state();
    if (state.statusOf(vel::JudgeRun::judgingStep).kind == vel::StepStatus::Kind::running &&
        state.awaited().get()) {
        done_ = new QPushButton(qtext(std::string(judgeDoneTitle)));
        done_->setObjectName("judgeDone");
        done_->setFocusPolicy(Qt::NoFocus);
        done_->setIcon(SymbolIcon::icon("checkmark.circle", 16, Theme::label()));
        // refresh() replaces the page that holds this button, so the handler asks the binding for
        // a redraw and does not call refresh() itself.
        connect(done_, &QPushButton::clicked, this, [this] {
            run()->finishJudging();
            binding().schedule();
        });
        top->addWidget(done_);
    }
    column->addLayout(top);

    auto* transcript = judgeGround(Theme::secondaryBackground(), 12);
    transcript->layout()->addWidget(
        judgeWrapped(qtext(row.item.transcript), TextStyle::title3, Theme::label()));
    column->addWidget(transcript);

    // The builders append to these vectors, and just one of the two runs per page. Clearing all
    // three first keeps buttons of the other mode, which went away with the old page, out of the
    // loops below.
    options_.clear();
    blindButtons_.clear();
    blindSummaries_.clear();
    column->addWidget(cursor_.blindMode ? buildBlind(row) : buildTable(row));
    // Once the judging step ended the sheet is what the report holds: its buttons show it and take no more.
    if (!run()->takesJudgement()) {
        for (const auto& buttons : options_)
            for (auto* button : buttons)
                button->setEnabled(false);
        for (auto* button : blindButtons_)
            button->setEnabled(false);
    }

    summary_ = nullptr;
    // The chart needs a finished run with at least one field score; otherwise summary_ stays null.
    if (run()->state().isFinished() && !run()->fieldScores().empty()) {
        summary_ = buildSummary();
        column->addWidget(summary_);
    }
    column->addStretch(1);
    return page;
}

// The list is updated first, even if there is no current call. Then either the hint or a new page
// for the current row comes to the front.
void JudgeView::refresh() {
    const auto rows = run()->rows().get();
    rebuildList(rows);
    const auto current = judgeCurrentRow(rows, cursor_);
    if (!current) {
        // Once a step failed before there is anything to judge, the hint says so with the bar's button.
        if (const auto failure = failureText(run()->state()))
            hint_->setMessage("exclamationmark.triangle", qtext(*failure));
        else
            hint_->setMessage("checkmark.rectangle.stack", "[시작]을 누르면 두 모델의 판정을 불러옵니다");
        stack_->setCurrentWidget(hint_);
        // The hint has no picker, buttons or summary, so the members are emptied to match what is
        // on view.
        picker_ = nullptr;
        done_ = nullptr;
        summary_ = nullptr;
        options_.clear();
        blindButtons_.clear();
        blindSummaries_.clear();
        return;
    }
    const bool hadFocus = detail_->hasFocus();
    // Another call starts at the top; the same call keeps its place once the new page is laid out.
    const int scrolled = rows[*current].item.id == shownCall_ ? detail_->verticalScrollBar()->value() : 0;
    shownCall_ = rows[*current].item.id;
    detail_->setWidget(buildDetail(rows[*current]));
    // The new page has no final height yet, and a value set now would be cut to the old range. The
    // zero timer waits for the event loop, and detail_ as its context drops the call if the area
    // is destroyed first.
    QTimer::singleShot(0, detail_, [this, scrolled] { detail_->verticalScrollBar()->setValue(scrolled); });
    stack_->setCurrentWidget(detail_);
    // Focus returns to the detail area just if it was there before the swap, so a redraw takes it
    // from no other widget.
    if (hadFocus) detail_->setFocus();
}

} // namespace dravik
