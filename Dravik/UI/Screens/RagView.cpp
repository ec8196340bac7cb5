/*
 * Shows one retrieval run as a screen: the question field, the passages found, the answer and,
 * when the run has an evaluation, the test panel on the right. The constructor builds the widgets
 * once and lists the run's values to watch; refresh() then copies the run's state into them. Input
 * goes the other way: typing, examples and asking change the run, and the widgets follow from
 * there. The run's config picks one of two modes, a fixed sample drawn by refreshSample() or a
 * conversation over the user's documents drawn by refreshDocuments(). Lists are rebuilt only when
 * their data differs from what was last shown.
 */
#include "Dravik/UI/Screens/RagView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <map>

#include "Dravik/Model/App/DocumentReader.h"
#include "Dravik/Model/Components/SimilarityText.h"
#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/RagLook.h"
#include "Dravik/UI/Components/DisclosureGroup.h"
#include "Dravik/UI/Components/FilePicker.h"
#include "Dravik/UI/Components/RoundedGround.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/RagExamPanel.h"
#include "Dravik/UI/Screens/SourceCard.h"
#include "Dravik/UI/Visual/FlowLayout.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

// Shared by the answer card, the current card and the turn cards, so their corners match when they
// stand in one column.
constexpr double ragCardRadius = 16;
constexpr double ragRowRadius = 10;
// An answer not yet begun.
constexpr const char* ragAnswerPlaceholder = "…";

// The score as a bar out of 1: a faint track and a fill of the tint.
class RagScoreBar : public QWidget {
  public:
    RagScoreBar(double fill, QColor tint, QWidget* parent) : QWidget(parent), fill_(fill), tint_(tint) {
        // The height of 6 goes with the corner radius of 3 in paintEvent(): half the height gives
        // fully round ends. Change both together.
        setFixedSize(PassageRow::barWidth, 6);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor track = Theme::secondaryLabel();
        track.setAlphaF(0.18);
        painter.setBrush(track);
        const QRectF whole(rect());
        painter.drawRoundedRect(whole, 3, 3);
        // Zero or a negative fill leaves just the track. Otherwise the fill grows from the left
        // edge: 0.4 colours 40 percent of the width.
        if (fill_ <= 0) return;
        // Beyond 1 the bar stays full.
        const double width = std::min(fill_, 1.0) * whole.width();
        painter.setBrush(tint_);
        painter.drawRoundedRect(QRectF(whole.left(), whole.top(), width, whole.height()), 3, 3);
    }

  private:
    double fill_;
    QColor tint_;
};

// Works on its own copy of the colour, so the tint a caller passes keeps its opacity.
QColor ragWithAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

} // namespace

// MARK: - Passage row

PassageRow::PassageRow(size_t position, const vel::RagHit& hit, QColor tint, QWidget* parent)
    : QWidget(parent), fill_(RagLook::scoreFill(hit.score)) {
    // `position` counts from 1 here, so callers pass their index plus one. The score is used
    // twice: RagLook::scoreFill() turns it into the bar's length, while the printed number is made
    // from the raw score.
    setObjectName("ragPassage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    title_ = textLabel(qtext(RagLook::passageTitle(position, hit.chunk.title)), TextStyle::headline,
                       Theme::label(), QFont::DemiBold, this);
    head->addWidget(title_);
    head->addWidget(new Pill(qtext(hit.chunk.kind), std::nullopt, Theme::secondaryLabel(), false, this));
    head->addStretch(1);
    head->addWidget(new RagScoreBar(fill_, tint, this));
    QFont digits = Theme::font(TextStyle::caption);
    score_ = textLabel(qtext(similarityText(hit.score)), digits, Theme::secondaryLabel(), this);
    head->addWidget(score_);
    column->addLayout(head);
    column->addWidget(new ClampedText(qtext(hit.chunk.text), Theme::font(TextStyle::callout),
                                      Theme::secondaryLabel(), 3, this));
}

QString PassageRow::title() const {
    return title_->text();
}

QString PassageRow::scoreText() const {
    return score_->text();
}

// Paints only the rounded ground; Qt draws the child labels and the bar after their parent, so
// they end up on top of it.
void PassageRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::secondaryBackground());
    painter.drawRoundedRect(QRectF(rect()), ragRowRadius, ragRowRadius);
}

// MARK: - Writing row

WritingRow::WritingRow(QWidget* parent) : QWidget(parent), tick_(new QTimer(this)) {
    setObjectName("ragWriting");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new Spinner(16, this));
    label_ = textLabel({}, TextStyle::title3, Theme::secondaryLabel(), QFont::Normal, this);
    row->addWidget(label_, 1);
    // The clock runs from construction, so showSeconds() has a valid reading even if the row is
    // shown before the first setWriting().
    started_.start();
    // Only the interval is set here. showEvent() starts the ticking and hideEvent() stops it, so a
    // hidden row does not wake up each second.
    tick_->setInterval(1000);
    QObject::connect(tick_, &QTimer::timeout, this, [this] { showSeconds(); });
}

// Called on each refresh with a text that is often unchanged, so the clock restarts only for a new
// text. Given the same text at 0, 3 and 7 seconds, the line counts on to 7; an unconditional
// restart would throw it back to 0 each time.
void WritingRow::setWriting(const std::string& writing) {
    if (writing != writing_) {
        writing_ = writing;
        started_.restart();
    }
    showSeconds();
}

// Forgets the text so that the next setWriting() counts as new and restarts the clock, even with
// the same words as before. Without this a second answer would go on counting from the first one's
// start. The label keeps its old text until the next showSeconds().
void WritingRow::clear() {
    writing_.clear();
}

QString WritingRow::text() const {
    return label_->text();
}

void WritingRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first tick comes a full second after start(), so the line is brought up to date at once.
    showSeconds();
    tick_->start();
}

void WritingRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    tick_->stop();
}

void WritingRow::showSeconds() {
    // elapsed() gives milliseconds; dividing by 1000.0 keeps the fraction, so 2500 is passed on as
    // 2.5 seconds.
    label_->setText(qtext(RagLook::writingLine(writing_, static_cast<double>(started_.elapsed()) / 1000.0)));
}

// MARK: - The screen

RagView::RagView(std::shared_ptr<vel::RagRun> run, QColor tint, QWidget* parent)
    : RagView(std::move(run), std::move(tint), FilePicker::shared(), parent) {}

// Builds the widgets for the mode that allowUserDocs chooses; the choice is made once and holds
// for the life of the view. The sample's widgets are created in both modes, while the source card,
// the ask button and the conversation exist only in document mode.
RagView::RagView(std::shared_ptr<vel::RagRun> run, QColor tint, FilePicker& picker, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent) {
    // The parameters `run` and `tint` were moved into the base and hide its methods of the same
    // names, so the constructor's body has to go through this->run() and this->tint().
    const bool documents = this->run()->config().allowUserDocs;
    setObjectName("ragView");
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* left = new QWidget(this);
    auto* column = new QVBoxLayout(left);
    column_ = column;
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    root->addWidget(left, 1);

    if (documents) {
        // Set only in document mode; refresh() tests this pointer to tell the two modes apart.
        sourceCard_ = new SourceCard(this->tint(), picker, left);
        column->addWidget(sourceCard_);
        // The inner lambda looks up CancelToken::current() when it is run, not when the files are
        // dropped, so it gets the token of the task it runs in. The paths are moved into it
        // because the outer call is over by then.
        sourceCard_->onDocs = [this](std::vector<std::filesystem::path> paths) {
            // The files are read off the main thread, in the run's task, whose cancellation (the way back to
            // the sample) ends the reading; only the documents come back.
            this->run()->takeDocuments(
                [paths = std::move(paths)] { return readDocuments(paths, quarn::CancelToken::current()); });
        };
        sourceCard_->onSample = [this] { this->run()->clearUserDocuments(); };
    }

    auto* questionRow = new QHBoxLayout;
    question_ = new QLineEdit(left);
    question_->setObjectName("ragQuestion");
    question_->setPlaceholderText("질문");
    question_->setFont(Theme::font(TextStyle::title2));
    questionRow->addWidget(question_, 1);
    if (documents) {
        askButton_ = new PageButton("묻기", PageButton::Style::prominent, this->tint(), true, left);
        askButton_->setObjectName("ragAsk");
        QObject::connect(askButton_, &QPushButton::clicked, this, [this] { ask(); });
        questionRow->addWidget(askButton_);
    }
    column->addLayout(questionRow);
    // textEdited fires for the user's typing but not for setText(), so refresh() can write the
    // field without the text being sent back to the run.
    QObject::connect(question_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { this->run()->question(text.toStdString()); });
    // Return asks without the button's checks on the question, so the run says what is missing; never
    // while a step runs or documents are being indexed.
    QObject::connect(question_, &QLineEdit::returnPressed, this, [this] {
        const auto& running = *this->run();
        if (RagLook::returnAsks(running.state().isRunning(), running.indexing().get())) ask();
    });

    exampleRow_ = new QWidget(left);
    auto* examples = new FlowLayout(8, exampleRow_);
    examples->setContentsMargins(0, 0, 0, 0);
    column->addWidget(exampleRow_);

    answerCard_ = new RoundedGround(ragWithAlpha(this->tint(), 0.07), ragCardRadius, left);
    answerCard_->setObjectName("ragAnswerCard");
    auto* card = new QVBoxLayout(answerCard_);
    card->setContentsMargins(18, 18, 18, 18);
    card->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new SymbolLabel("답", "text.bubble", Theme::font(TextStyle::headline, QFont::DemiBold),
                                    this->tint(), this->tint(), answerCard_));
    answerSpinner_ = new Spinner(14, answerCard_);
    head->addWidget(answerSpinner_);
    head->addStretch(1);
    card->addLayout(head);
    // This row and answerText_ share one place in the card: refreshSample() shows exactly one of
    // the two.
    writingRow_ = new WritingRow(answerCard_);
    card->addWidget(writingRow_);
    answerText_ = new StreamText({}, answerSize, ragAnswerPlaceholder, answerCard_);
    card->addWidget(answerText_);
    column->addWidget(answerCard_);

    passages_ = new QWidget(left);
    auto* passageColumn = new QVBoxLayout(passages_);
    passageColumn->setContentsMargins(0, 0, 0, 0);
    passageColumn->setSpacing(8);
    passageColumn->addWidget(new SectionTitle("찾은 근거", "doc.text.magnifyingglass", passages_));
    auto* scroll = new QScrollArea(passages_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    passageList_ = new QVBoxLayout(list);
    passageList_->setContentsMargins(0, 0, 0, 0);
    passageList_->setSpacing(8);
    // This stretch keeps a short list at the top and has to stay the last item: showPassages()
    // clears the list down to one item and inserts its rows in front of it.
    passageList_->addStretch(1);
    scroll->setWidget(list);
    passageColumn->addWidget(scroll, 1);
    column->addWidget(passages_, 1);

    hint_ = new StartHint("magnifyingglass", qtext(RagLook::hintText(false, 0)), this->tint(), left);
    column->addWidget(hint_, 1);
    // refresh() does not call refreshSample() in this mode, so the sample's widgets hidden here
    // stay hidden. They are kept because resizeEvent() still sets the size of answerText_.
    if (documents) {
        answerCard_->hide();
        passages_->hide();
        hint_->hide();
        buildDocumentMode(column);
    }
    column->addStretch(0);

    examDivider_ = new QFrame(this);
    examDivider_->setFixedWidth(1);
    // The line is simply the widget's background: auto fill paints its single pixel of width in
    // the Window colour set below.
    examDivider_->setAutoFillBackground(true);
    QPalette line = examDivider_->palette();
    line.setColor(QPalette::Window, Theme::separator());
    examDivider_->setPalette(line);
    root->addWidget(examDivider_);
    examPanel_ = new RagExamPanel(this->tint(), this);
    // The question has to be in the run before ask() starts, since ask() passes none along.
    examPanel_->onAsk = [this](const std::string& question) {
        this->run()->question(question);
        ask();
    };
    root->addWidget(examPanel_);

    // The values that refresh() and its helpers read with get() are in this list. When refresh()
    // starts to read another one, add it here too, so that a change to it alone reaches the
    // screen. The watching comes after the building because refresh() uses most widgets without a
    // null check.
    const auto& watched = *this->run();
    binding().watch(watched.question());
    binding().watch(watched.searched());
    binding().watch(watched.hits());
    binding().watch(watched.answer());
    binding().watch(watched.writing());
    binding().watch(watched.evals());
    binding().watch(watched.userDocs());
    binding().watch(watched.indexing());
    binding().watch(watched.dropProblem());
    binding().watch(watched.leftOut());
    binding().watch(watched.answeredOnce());
    binding().watch(watched.turns());
    binding().flush();
}

// Runs the search (step 0) and then the answer (step 1) in one launched task. The lambda captures
// the run and not the view, so it does not depend on the view still being there when the steps
// end.
void RagView::ask() {
    auto asking = run();
    asking->launch([asking] {
        asking->run(0);
        // Reads the status straight after run(0), so it relies on that call returning only once
        // the step has ended. A search that did not finish leaves step 0 not done, and no answer
        // is then written.
        if (asking->state().statusOf(0).isDone()) asking->run(1);
    });
}

// Below shortHeight the margins, the spacing and the answer's text shrink together. Only the sizes
// change here; which widgets are visible is left to refresh().
void RagView::resizeEvent(QResizeEvent* event) {
    FlowScreenBase::resizeEvent(event);
    const bool tight = height() < shortHeight;
    const int size = answerSizeNow();
    const int margin = tight ? 16 : 22;
    column_->setContentsMargins(margin, margin, margin, margin);
    column_->setSpacing(tight ? 10 : 14);
    answerText_->setPointSize(size);
    // The current answer exists only in document mode. Of the turn cards just the latest follows
    // the height, as older ones are built at shortAnswerSize and keep it.
    if (currentAnswer_) currentAnswer_->setPointSize(size);
    for (auto* card : turnCards_) {
        if (card->isLatest()) card->answerText()->setPointSize(size);
    }
}

// A height of exactly shortHeight still counts as normal. showHistory() asks here too, for a
// latest card made between two resizes.
int RagView::answerSizeNow() const {
    return height() < shortHeight ? shortAnswerSize : answerSize;
}

std::vector<QWidget*> RagView::exampleButtons() const {
    std::vector<QWidget*> buttons;
    for (int index = 0; index < exampleRow_->layout()->count(); ++index)
        buttons.push_back(exampleRow_->layout()->itemAt(index)->widget());
    return buttons;
}

std::vector<PassageRow*> RagView::passageRows() const {
    std::vector<PassageRow*> rows;
    for (int index = 0; index < passageList_->count(); ++index) {
        // The closing stretch has no widget; the cast of its null pointer gives null and skips it.
        if (auto* row = dynamic_cast<PassageRow*>(passageList_->itemAt(index)->widget())) rows.push_back(row);
    }
    return rows;
}

void RagView::showExamples(const std::vector<std::string>& examples) {
    // refresh() comes here for any change in the run. Leaving equal examples alone keeps a button
    // alive between press and release while an answer streams in.
    if (examples == shownExamples_) return;
    shownExamples_ = examples;
    auto* layout = exampleRow_->layout();
    // takeAt() hands over the layout item but leaves its widget with the parent, so both have to
    // be deleted.
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& example : examples) {
        auto* button =
            new PageButton(qtext(example), PageButton::Style::bordered, tint(), false, exampleRow_);
        button->setObjectName("ragExample");
        // The example is captured by copy because the loop's reference does not outlive this call.
        // A click only puts the text into the run; it does not call ask().
        QObject::connect(button, &QPushButton::clicked, this, [this, example] { run()->question(example); });
        layout->addWidget(button);
    }
}

void RagView::showPassages(const std::vector<vel::RagHit>& hits) {
    if (shownHits_ == hits) return;
    shownHits_ = hits;
    // Stops at one item, the stretch. With three old rows the count goes from 4 to 1, and the new
    // rows are then inserted from index 0 and numbered from 1.
    while (passageList_->count() > 1) {
        auto* item = passageList_->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (size_t position = 0; position < hits.size(); ++position)
        passageList_->insertWidget(static_cast<int>(position),
                                   new PassageRow(position + 1, hits[position], tint()));
}

// Three things compete for the answer's place: the failure of step 1, the writing line and the
// answer itself. A failure wins over both others, and the writing line shows only while no answer
// text has arrived.
void RagView::refreshSample() {
    const auto& shown = *run();
    const auto& state = shown.state();
    const std::string answer = shown.answer().get();
    const auto writing = shown.writing().get();
    const vel::StepStatus answering = state.statusOf(1);
    // Once the answering step failed, the answer's place says so, whatever part of it had arrived.
    const auto answerFailure = failureText(state, 1);
    answerCard_->setVisible(RagLook::answerCardShown(answer, answering) || answerFailure);
    // Waits for the first text because the writing row, shown before it, has a spinner of its own.
    answerSpinner_->setVisible(answering.kind == vel::StepStatus::Kind::running && !answer.empty());
    const bool showsWriting = answer.empty() && writing.has_value() && !answerFailure;
    if (writing) {
        writingRow_->setWriting(*writing);
    } else {
        writingRow_->clear();
    }
    writingRow_->setVisible(showsWriting);
    answerText_->setVisible(!showsWriting);
    // Asked without a step, unlike answerFailure, which concerns step 1 alone. The result serves
    // both the answer's placeholder and the hint further down.
    const auto failure = failureText(state);
    // An answer that never came says the step failed and which button asks again.
    answerText_->setPlaceholder(failure ? qtext(*failure) : QString::fromUtf8(ragAnswerPlaceholder));
    // Emptied on failure, so that the placeholder set above shows in place of the part that had
    // arrived.
    answerText_->setText(answerFailure ? std::string() : answer);

    const auto hits = shown.hits().get();
    showPassages(hits);
    const auto area = RagLook::sampleArea(hits.size(), answer);
    // `area` is a single value, so the passages and the hint, which claim the same stretch of the
    // column, are not visible together.
    passages_->setVisible(area == RagLook::SampleArea::passages);
    if (failure)
        hint_->setMessage("exclamationmark.triangle", qtext(*failure));
    else
        hint_->setMessage("magnifyingglass", qtext(RagLook::hintText(false, 0)));
    hint_->setVisible(area == RagLook::SampleArea::hint);
}

// Safe to repeat at any time on the main thread: it reads the run anew and each part compares or
// simply sets, so calling it twice with the same state changes nothing.
void RagView::refresh() {
    const auto& shown = *run();
    const auto& state = shown.state();
    const std::string question = shown.question().get();
    // setText() moves the cursor to the end and clears the undo history, so it is skipped while
    // the field already agrees with the run, as it does during typing.
    if (question_->text().toStdString() != question) question_->setText(qtext(question));
    showExamples(shown.examples());

    if (sourceCard_) {
        refreshDocuments();
    } else {
        refreshSample();
    }

    const bool exam = shown.showsEvaluation();
    examDivider_->setVisible(exam);
    examPanel_->setVisible(exam);
    if (exam) {
        examPanel_->display(shown.corpus(), shown.evals().get(),
                            state.statusOf(2).kind == vel::StepStatus::Kind::running, state.isRunning());
    }
}

// MARK: - Document mode

namespace {

// The passages of an answer in their open form: a title counting them, then one row each.
QWidget* ragOpenSources(const std::vector<vel::RagHit>& hits, QColor tint, QWidget* parent) {
    // Serves the current answer and the latest turn. The block belongs to `parent`, but a caller
    // may delete it earlier, as refreshDocuments() does. It builds a title even for no hits, so a
    // caller that wants nothing then has to check first.
    auto* block = new QWidget(parent);
    block->setObjectName("ragOpenSources");
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        new SectionTitle(qtext(RagLook::sourcesTitle(hits.size())), "doc.text.magnifyingglass", block));
    for (size_t position = 0; position < hits.size(); ++position)
        column->addWidget(new PassageRow(position + 1, hits[position], tint, block));
    return block;
}

} // namespace

RagTurnCard::RagTurnCard(const vel::RagTurn& turn, bool latest, QColor tint, QWidget* parent)
    : QWidget(parent), latest_(latest) {
    // The look is fixed at construction: the latest turn gets the tinted ground, wider margins,
    // larger text and open sources, an older one the grey ground and a group. A turn that stops
    // being the latest therefore needs a new card, which showHistory() makes.
    setObjectName("ragTurn");
    if (latest) {
        ground_ = ragWithAlpha(tint, 0.07);
    } else {
        ground_ = ragWithAlpha(Theme::secondaryLabel(), 0.06);
    }
    auto* column = new QVBoxLayout(this);
    const int margin = latest ? 18 : 14;
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(10);
    question_ = latest ? textLabel(qtext("Q. " + turn.question), TextStyle::title3, Theme::label(),
                                   QFont::DemiBold, this)
                       : textLabel(qtext("Q. " + turn.question), TextStyle::headline, Theme::label(),
                                   QFont::DemiBold, this);
    question_->setWordWrap(true);
    column->addWidget(question_);
    answer_ = new StreamText(turn.answer, latest ? RagView::answerSize : RagView::shortAnswerSize, "…", this);
    column->addWidget(answer_);
    if (latest) {
        column->addWidget(ragOpenSources(turn.hits, tint, this));
    } else {
        auto* rows = new QWidget;
        auto* list = new QVBoxLayout(rows);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(8);
        for (size_t position = 0; position < turn.hits.size(); ++position)
            list->addWidget(new PassageRow(position + 1, turn.hits[position], tint, rows));
        closed_ = new DisclosureGroup(qtext(RagLook::sourcesTitle(turn.hits.size())), rows, this);
        closed_->header()->setFont(Theme::font(TextStyle::callout));
        column->addWidget(closed_);
    }
}

std::vector<PassageRow*> RagTurnCard::passageRows() const {
    // PassageRow has no meta-object of its own, so the widgets are told apart by their type.
    std::vector<PassageRow*> rows;
    // findChildren() searches the whole subtree, which is needed because the rows sit inside the
    // open block or the group and not directly under the card.
    for (auto* child : findChildren<QWidget*>()) {
        if (auto* row = dynamic_cast<PassageRow*>(child)) rows.push_back(row);
    }
    return rows;
}

QString RagTurnCard::questionText() const {
    return question_->text();
}

void RagTurnCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ground_);
    painter.drawRoundedRect(QRectF(rect()), ragCardRadius, ragCardRadius);
}

// Builds the conversation list, called once from the constructor. From the top it holds the
// current card, its sources, the turns with the newest first, the hint and a stretch. Only the
// card and the stretch are placed here; later inserts find their place relative to those two.
void RagView::buildDocumentMode(QVBoxLayout* column) {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("ragConversation");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    documentArea_ = scroll;
    auto* list = new QWidget(scroll);
    documentList_ = new QVBoxLayout(list);
    documentList_->setContentsMargins(0, 0, 0, 0);
    documentList_->setSpacing(14);

    currentCard_ = new RoundedGround(ragWithAlpha(tint(), 0.07), ragCardRadius, list);
    currentCard_->setObjectName("ragCurrent");
    auto* card = new QVBoxLayout(currentCard_);
    card->setContentsMargins(18, 18, 18, 18);
    card->setSpacing(10);
    currentQuestion_ = textLabel({}, TextStyle::title3, Theme::label(), QFont::DemiBold, currentCard_);
    currentQuestion_->setWordWrap(true);
    card->addWidget(currentQuestion_);
    // The searching, writing and answer rows are the stages of one question. refreshDocuments()
    // sets which is visible, and the writing row and the answer row exclude each other.
    searchingRow_ = new QWidget(currentCard_);
    auto* searching = new QHBoxLayout(searchingRow_);
    searching->setContentsMargins(0, 0, 0, 0);
    searching->setSpacing(10);
    searching->addWidget(new Spinner(16, searchingRow_));
    searching->addWidget(textLabel("문서에서 가까운 문단을 찾는 중…", TextStyle::title3,
                                   Theme::secondaryLabel(), QFont::Normal, searchingRow_),
                         1);
    card->addWidget(searchingRow_);
    currentWriting_ = new WritingRow(currentCard_);
    card->addWidget(currentWriting_);
    currentAnswerRow_ = new QWidget(currentCard_);
    auto* answerRow = new QHBoxLayout(currentAnswerRow_);
    answerRow->setContentsMargins(0, 0, 0, 0);
    answerRow->setSpacing(8);
    currentAnswer_ = new StreamText({}, answerSize, "…", currentAnswerRow_);
    answerRow->addWidget(currentAnswer_, 1);
    currentAnswerSpinner_ = new Spinner(14, currentAnswerRow_);
    answerRow->addWidget(currentAnswerSpinner_, 0, Qt::AlignTop);
    card->addWidget(currentAnswerRow_);
    documentList_->addWidget(currentCard_);
    documentList_->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
}

std::vector<RagTurnCard*> RagView::turnCards() const {
    return turnCards_;
}

// Example: with turns a and b shown and b the latest, c arrives as the new latest. The card of a
// is kept, b gets a new card in the older look, c gets a new one, and the order becomes c, b, a.
// An empty `latest` equals no index, so all cards then take the older look.
void RagView::showHistory(const std::vector<vel::RagTurn>& turns, std::optional<size_t> latest) {
    // Cards are kept by turn while their look stays, so a folded group keeps what the presenter opened.
    std::vector<RagTurnCard*> cards;
    std::map<std::string, RagTurnCard*> held;
    // The turn's id was stored on the card as a property when it was made. The ids have to be
    // distinct, since the map holds one card for each.
    for (auto* card : turnCards_)
        held[card->property("turn").toString().toStdString()] = card;
    // Counts down on an unsigned index: three turns give 2, 1, 0, and no turns skip the loop.
    for (size_t index = turns.size(); index-- > 0;) {
        const auto& turn = turns[index];
        const bool isLatest = latest == index;
        auto found = held.find(turn.id);
        RagTurnCard* card = nullptr;
        // A kept card is not given the turn's text again, so this relies on a turn with the same
        // id keeping its question, answer and hits.
        if (found != held.end() && found->second->isLatest() == isLatest) {
            card = found->second;
            held.erase(found);
        } else {
            card = new RagTurnCard(turn, isLatest, tint(), documentList_->parentWidget());
            card->setProperty("turn", qtext(turn.id));
            // The card was built at the full answer size; no resize event may follow, so the size
            // for the present height is set here.
            if (isLatest) card->answerText()->setPointSize(answerSizeNow());
        }
        cards.push_back(card);
    }
    // Reused cards were taken out of the map, so what is left is either gone from the run or
    // replaced by a card in the other look. Deleting a widget also removes it from its layout.
    for (auto& [id, card] : held)
        delete card;
    turnCards_ = cards;
    // After the current card and its sources, newest first.
    int position = documentList_->indexOf(currentCard_) + 1;
    if (currentSources_ != nullptr) position = documentList_->indexOf(currentSources_) + 1;
    for (auto* card : cards) {
        // Kept cards stand at or behind `position`, so taking one out does not shift the place it
        // goes to. For a new card, not yet in the layout, the removal does nothing.
        documentList_->removeWidget(card);
        documentList_->insertWidget(position++, card);
    }
}

// The order matters towards the end: the current sources are replaced before showHistory() runs,
// because it places the cards behind them.
void RagView::refreshDocuments() {
    const auto& shown = *run();
    const auto& state = shown.state();
    const bool running = state.isRunning();
    const bool indexing = shown.indexing().get();
    const auto userDocs = shown.userDocs().get();
    sourceCard_->display(RagLook::sampleTitle(shown.corpus()), RagLook::sampleCount(shown.corpus()), userDocs,
                         indexing, running, shown.dropProblem().get(), shown.leftOut().get());
    askButton_->setEnabled(RagLook::askAllowed(running, indexing, shown.question().get()));

    const bool current = RagLook::currentCardShown(state.statusOf(0), state.statusOf(1));
    const std::string answer = shown.answer().get();
    const auto writing = shown.writing().get();
    currentCard_->setVisible(current);
    // The card shows the question being answered; the field may already hold the next one.
    const std::string searched = shown.searched().get();
    // Until a searched question is set, the card falls back to the one in the field.
    currentQuestion_->setText(qtext("Q. " + (searched.empty() ? shown.question().get() : searched)));
    searchingRow_->setVisible(answer.empty() && !writing &&
                              RagLook::stillSearching(state.statusOf(0), state.statusOf(1)));
    if (writing) {
        currentWriting_->setWriting(*writing);
    } else {
        currentWriting_->clear();
    }
    // Once writing the answer failed, its place says so and names the button, whatever part had arrived.
    const auto answerFailure = failureText(state, 1);
    currentWriting_->setVisible(answer.empty() && writing.has_value() && !answerFailure);
    currentAnswerRow_->setVisible(!answer.empty() || answerFailure);
    // The spinner is a child of the answer row, so it is seen only while that row is; on failure
    // the row stays and just the spinner goes.
    currentAnswerSpinner_->setVisible(!answerFailure);
    currentAnswer_->setPlaceholder(answerFailure ? qtext(*answerFailure) : QString::fromUtf8("…"));
    currentAnswer_->setText(answerFailure ? std::string() : answer);

    const auto hits = shown.hits().get();
    // Without a current card its hits count as empty, so the block of sources leaves together with
    // the card although the run may still hold the hits.
    const std::vector<vel::RagHit> currentHits = current ? hits : std::vector<vel::RagHit>{};
    if (shownCurrentHits_ != currentHits) {
        shownCurrentHits_ = currentHits;
        // On the first pass this deletes null, which does nothing. The pointer is reset at once
        // because showHistory() tests it to find where the cards begin.
        delete currentSources_;
        currentSources_ = nullptr;
        if (!currentHits.empty()) {
            currentSources_ = ragOpenSources(currentHits, tint(), documentList_->parentWidget());
            documentList_->insertWidget(documentList_->indexOf(currentCard_) + 1, currentSources_);
        }
    }

    const auto turns = shown.turns().get();
    showHistory(turns, RagLook::latestTurn(turns.size(), current));

    // The hint shows only when the list would otherwise be empty: no question in progress and no
    // earlier turns.
    const bool hintShown = !current && turns.empty();
    // Once the start was pressed the hint names the bar's button as it shows then; once a step failed, it
    // says which and names the button that takes it again.
    const auto failed = failedStep(state);
    // A failed step comes first, then a step to resume, then the general hint. Next step 0 means
    // there is nothing to resume, so it takes the general hint; next step 1 names the button for
    // step 1.
    const auto next = state.nextStep();
    const std::string hintText = failed ? failedStepText(state.scenario, *failed)
                                 : next && *next > 0
                                     ? pressText(state.scenario, *next) + " 누르면 이어서 합니다"
                                     : RagLook::hintText(true, userDocs.size());
    if (documentHint_ == nullptr || hintText != documentHintText_) {
        delete documentHint_;
        documentHintText_ = hintText;
        documentHint_ = new StartHint(failed ? "exclamationmark.triangle" : "magnifyingglass",
                                      qtext(hintText), tint(), documentList_->parentWidget());
        // The last item is the stretch, so count() - 1 puts the hint directly before it: with five
        // items it goes in at index 4.
        documentList_->insertWidget(documentList_->count() - 1, documentHint_);
    }
    // Set on each pass, since the hint is kept while hidden and is rebuilt only when its text
    // changes.
    documentHint_->setVisible(hintShown);
}

} // namespace dravik
