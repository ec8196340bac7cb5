/*
 * Puts one question to several engines and shows the answers side by side, in columns that fill
 * while the text is written. What the user picks or types goes to the run through setPrompt(); the
 * run's prompt, answers and brains are watched, and refresh() shows them. It sets the question
 * widgets and the hint, compares column ids to decide whether rebuildColumns() must start over,
 * then hands each answer to its AnswerColumn, which updates in place. The constructor makes the
 * widgets before it flushes the binding, because refresh() uses them.
 */
#include "Dravik/UI/Screens/CompareView.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/TextScreenLook.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Screens/BrainTitle.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "VelCore/Engines/EngineHub.h"

namespace dravik {

namespace {

constexpr int compareColumnPadding = 14;
// An answer not yet begun.
constexpr const char* compareAnswerPlaceholder = "…";

// The column's ground: the secondary background in a rounded frame. Unlike a Card it lets its content take
// the column's whole height, so that the answer's scroll area fills what is left below the title.
class CompareColumnFrame : public QWidget {
  public:
    // Adding the content to the layout makes it a child of this frame, so deleting the frame
    // deletes the content too. The Expanding policy lets the frame take the spare height of its
    // row.
    explicit CompareColumnFrame(QWidget* content) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(compareColumnPadding, compareColumnPadding, compareColumnPadding,
                                   compareColumnPadding);
        layout->addWidget(content);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

  protected:
    void paintEvent(QPaintEvent*) override { paintCardFrame(this, 14); }
};

QWidget* compareColumnFrame(QWidget* content) {
    return new CompareColumnFrame(content);
}

QWidget* compareRefusalBox() {
    auto* box = new QFrame;
    box->setObjectName("refusal");
    QColor ground(255, 149, 0);
    ground.setAlphaF(0.08);
    // The selector names the object because a QLabel is itself a QFrame: a bare QFrame rule would
    // also paint this ground behind the labels inside. HexArgb keeps the alpha in the text: 0.08
    // of 255 is about 20, so the colour reads #14ff9500.
    box->setStyleSheet(
        QString("QFrame#refusal { background: %1; border-radius: 10px; }").arg(ground.name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    QColor orange(255, 149, 0);
    column->addWidget(new SymbolLabel("이 질문에는 답하지 않았어요", std::string("hand.raised.fill"),
                                      Theme::font(TextStyle::headline, QFont::DemiBold), orange, orange));
    auto* explanation =
        textLabel("이 모델은 안전 기준에 걸린다고 보고 거절했어요. 다른 모델의 답은 그대로 나옵니다.",
                  TextStyle::body, Theme::secondaryLabel());
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    return box;
}

} // namespace

// Builds the parts once, from top to bottom, and leaves it to showAnswer() to hide those that do
// not fit the answer's state. Only the scroll area is added with a stretch, so it gets the height
// the others leave.
AnswerColumn::AnswerColumn(const vel::BrainAnswer& answer, QColor tint, QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    title_ = new BrainTitle(answer.label, answer.size, tint_);
    titleRow->addWidget(title_, 1);
    spinner_ = new Spinner(14);
    titleRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    column->addLayout(titleRow);

    metricsRow_ = new QWidget;
    metrics_ = new QHBoxLayout(metricsRow_);
    metrics_->setContentsMargins(0, 0, 0, 0);
    metrics_->setSpacing(6);
    column->addWidget(metricsRow_);

    waiting_ = textLabel(qtext(std::string(vel::EngineHub::oneAtATimeNote)), TextStyle::callout,
                         Theme::secondaryLabel());
    waiting_->setWordWrap(true);
    column->addWidget(waiting_);
    refusal_ = compareRefusalBox();
    column->addWidget(refusal_);

    text_ = new StreamText(std::string(), 17, QString::fromUtf8(compareAnswerPlaceholder));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { "
                          "background: transparent; }");
    auto* inner = new QWidget;
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(0, 0, 0, 0);
    innerColumn->addWidget(text_);
    // The stretch takes up the spare height, which keeps a short answer at the top of the scroll
    // area.
    innerColumn->addStretch(1);
    scroll->setWidget(inner);
    column->addWidget(scroll, 1);

    outer->addWidget(compareColumnFrame(content));
    // The defaults apply here: the step counts as running and not failed. After a rebuild,
    // refresh() calls showAnswer() again with the step's real state.
    showAnswer(answer);
}

// Works out each part's visibility afresh from the arguments, so it can be called for every piece
// of streamed text without undoing an earlier call.
void AnswerColumn::showAnswer(const vel::BrainAnswer& answer, bool stepRunning,
                              const std::optional<std::string>& failed) {
    spinner_->setVisible(stepRunning && !answer.usage && !answer.refused);
    // The pills are remade only when the usage differs from the one shown, so streamed text does
    // not rebuild them. A usage that disappears also comes through here and leaves the row empty.
    if (answer.usage != shownUsage_) {
        // takeAt() hands over the layout item but leaves its widget alive, so both are deleted.
        // The trailing stretch has no widget, and deleting a null pointer does nothing.
        while (auto* item = metrics_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        pills_.clear();
        if (answer.usage) {
            for (const auto& look : answerPills(*answer.usage)) {
                bool total = look.kind == AnswerPill::Kind::total;
                auto* pill = new Pill(qtext(look.text), std::nullopt, total ? Theme::secondaryLabel() : tint_,
                                      look.kind == AnswerPill::Kind::speed);
                metrics_->addWidget(pill);
                pills_.push_back(pill);
            }
        }
        if (!pills_.empty()) metrics_->addStretch(1);
        shownUsage_ = answer.usage;
    }
    metricsRow_->setVisible(answer.usage.has_value());
    waiting_->setVisible(stepRunning && answer.waiting);
    refusal_->setVisible(answer.refused.has_value());
    // An answer that never came, or stopped part-way, says the step failed and which button asks again; a
    // whole one stands, its figures beside it.
    const bool finished = answer.usage.has_value();
    text_->setPlaceholder(failed ? qtext(*failed) : QString::fromUtf8(compareAnswerPlaceholder));
    // A failed step that left the partial text "The sky" shows no text, so the failure in the
    // placeholder can be seen. The same text with its usage present is finished and stays.
    text_->setText(failed && !finished ? std::string() : answer.text);
    text_->setProperty("finished", finished);
}

CompareView::CompareView(std::shared_ptr<vel::CompareRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    pickerRow->addWidget(textLabel("질문", TextStyle::body, Theme::label()));
    picker_ = new QComboBox;
    for (const auto& prompt : this->run()->config().prompts)
        picker_->addItem(qtext(prompt));
    // A combo box selects its first entry as it is filled. Clearing that leaves the picker blank
    // until refresh() finds the run's prompt in the list.
    picker_->setCurrentIndex(-1);
    // The activated signal comes from the user's choice and not from setCurrentIndex(), so
    // refresh() does not write the prompt back to the run.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const auto& prompts = this->run()->config().prompts;
        if (index >= 0 && static_cast<size_t>(index) < prompts.size())
            this->run()->setPrompt(prompts[static_cast<size_t>(index)]);
    });
    pickerRow->addWidget(picker_, 1);
    column->addLayout(pickerRow);

    field_ = new QLineEdit;
    field_->setPlaceholderText("직접 질문");
    field_->setFont(Theme::font(TextStyle::title3));
    // Typing starts with a click: the field does not take the focus (and select the question) on its own.
    field_->setFocusPolicy(Qt::ClickFocus);
    // textEdited is sent for typing but not for setText(), so the text refresh() puts in the field
    // does not return to the run.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { this->run()->setPrompt(text.toStdString()); });
    column->addWidget(field_);

    hint_ = new SymbolLabel(QString(), std::string("square.split.3x1"), Theme::font(TextStyle::title3),
                            Theme::secondaryLabel(), Theme::secondaryLabel());
    column->addWidget(hint_);

    columnsRow_ = new QHBoxLayout;
    columnsRow_->setSpacing(12);
    column->addLayout(columnsRow_, 1);

    binding().watch(this->run()->prompt());
    binding().watch(this->run()->answers());
    binding().watch(this->run()->brains());
    binding().flush();
}

// Deleting a widget also takes it out of columnsRow_. The lists hold plain pointers, so they are
// cleared along with the widgets; afterwards either placeholders_ or columns_ is filled, not both.
void CompareView::rebuildColumns(const std::vector<vel::BrainAnswer>& answers) {
    for (auto* placeholder : placeholders_)
        delete placeholder;
    placeholders_.clear();
    for (auto* answerColumn : columns_)
        delete answerColumn;
    columns_.clear();
    columnKeys_.clear();

    if (answers.empty()) {
        for (const auto& [role, label] : run()->engines()) {
            auto* content = new QWidget;
            auto* inner = new QVBoxLayout(content);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(8);
            inner->addWidget(new BrainTitle(label, std::nullopt, tint()));
            inner->addWidget(textLabel("아직 묻지 않았어요", TextStyle::body, Theme::tertiaryLabel()));
            inner->addStretch(1);
            auto* placeholder = compareColumnFrame(content);
            columnsRow_->addWidget(placeholder, 1);
            placeholders_.push_back(placeholder);
            columnKeys_.push_back("engine:" + label.id);
        }
        return;
    }
    for (const auto& answer : answers) {
        auto* answerColumn = new AnswerColumn(answer, tint());
        columnsRow_->addWidget(answerColumn, 1);
        columns_.push_back(answerColumn);
        columnKeys_.push_back("answer:" + answer.label.id);
    }
}

void CompareView::refresh() {
    const auto& run = *this->run();
    auto prompt = run.prompt().get();
    const auto& prompts = run.config().prompts;
    // A question the user typed matches no prompt and keeps -1, which leaves the picker blank. A
    // prompt listed twice selects its earlier entry.
    int selected = -1;
    for (size_t index = 0; index < prompts.size(); ++index) {
        if (prompts[index] == prompt) {
            selected = static_cast<int>(index);
            break;
        }
    }
    {
        QSignalBlocker blocked(picker_);
        picker_->setCurrentIndex(selected);
    }
    picker_->setEnabled(!run.state().isRunning());
    // Setting the text moves the cursor to the end, so it is set only when it differs; otherwise
    // typing in the middle of a question would be disturbed.
    if (field_->text().toStdString() != prompt) field_->setText(qtext(prompt));

    auto answers = run.answers().get();
    auto statuses = run.state().status().get();
    hint_->setVisible(answers.empty());
    hint_->setText(qtext(compareStepHint(statuses.empty() ? std::nullopt : std::optional(statuses.front()),
                                         pressText(run.state().scenario, 1), run.engines().size())));

    // For engines a and b the keys go from engine:a, engine:b to answer:a, answer:b once answers
    // exist. The prefix makes that a change although the ids are the same, so the placeholders
    // give way to answer columns.
    std::vector<std::string> keys;
    if (answers.empty()) {
        for (const auto& [role, label] : run.engines())
            keys.push_back("engine:" + label.id);
    } else {
        for (const auto& answer : answers)
            keys.push_back("answer:" + answer.label.id);
    }
    // A new step replaces the whole list: the columns start over even when the engines stay the same.
    if (keys != columnKeys_ || (!answers.empty() && columns_.size() != answers.size()))
        rebuildColumns(answers);
    const bool asking = !statuses.empty() && statuses.front().kind == vel::StepStatus::Kind::running;
    const auto failure = failureText(run.state());
    for (size_t index = 0; index < columns_.size() && index < answers.size(); ++index)
        columns_[index]->showAnswer(answers[index], asking, failure);
}

} // namespace dravik
