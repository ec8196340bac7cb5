/*
 * Shows two microphone screens, each driven by a run: a spoken question with its answer and
 * timings, and live captions with their translations. The constructors build the fixed widgets
 * once and then register the run's values with the binding. From then on refresh rereads those
 * values and fills, shows or hides the widgets, adding and removing timing pills and caption
 * blocks as the data asks. Near its end refresh also hands the status of step 0 to a tracker whose
 * callback launches the steps that follow, so the display code moves the run forward too. The
 * captions screen finally scrolls just far enough to show its newest block.
 */
#include "Dravik/UI/Screens/VoiceViews.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/VoiceLook.h"
#include "Dravik/UI/Components/MicBar.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnSupport/CancelToken.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

// Lengths and font sizes are all in pixels, so text and boxes keep their proportions to each
// other.
constexpr int voiceSpacing = 22;
constexpr int voiceInset = 30;
constexpr int micBarWidth = 700;
constexpr int questionSize = 30;
constexpr int answerSize = 28;
constexpr int answerCardWidth = 900;
constexpr int answerInset = 22;
constexpr double answerRadius = 18;
constexpr int idleSymbolSize = 96;

// The application's font at a size of its own.
QFont voiceFont(int size, QFont::Weight weight = QFont::Normal) {
    // A pixel size rather than a point size, to match the widths and insets above.
    QFont font(Theme::fontFamily);
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

// Starts empty, as refresh fills it. The label takes no mouse or keyboard interaction, so its text
// cannot be selected.
QLabel* wrappedLabel(const QFont& font, const QColor& color, Qt::Alignment alignment, QWidget* parent) {
    auto* label = textLabel({}, font, color, parent);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// The label is created before its pixmap because the drawing needs the label's device pixel ratio.
QLabel* symbolLabel(std::string_view name, int size, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcon::pixmap(name, size, color, label->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    SymbolIcon::markSymbol(label, name);
    return label;
}

// The answer's rounded card, filled with the tint at 8 %.
class AnswerCard : public QWidget {
  public:
    AnswerCard(QColor tint, QWidget* parent) : QWidget(parent), tint_(std::move(tint)) {
        setObjectName("voiceAnswer");
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this the painter's default pen would outline the card.
        painter.setPen(Qt::NoPen);
        QColor fill = tint_;
        // Replaces the alpha of a copy; tint_ itself stays as it was given.
        fill.setAlphaF(0.08F);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), answerRadius, answerRadius);
    }

  private:
    QColor tint_;
};

// The count is tested first, so statusOf is never asked for a step past the end; such a step
// simply counts as not running. `step` must not be negative, as only the upper bound is tested.
bool stepRunning(const vel::RunState& state, int step) {
    return step < state.stepCount() && state.statusOf(step).kind == vel::StepStatus::Kind::running;
}

} // namespace

// MARK: - The spoken question

VoiceView::VoiceView(std::shared_ptr<vel::VoiceRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), tint, parent),
      questionStep_([this](const vel::StepStatus::Kind&) { continueAfterQuestion(); }) {
    setObjectName("voiceView");
    // The stretches added first and last share the spare height, which keeps whatever is visible
    // between them in the vertical middle.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(voiceInset, voiceInset, voiceInset, voiceInset);
    column->setSpacing(voiceSpacing);
    column->addStretch(1);

    listeningBox_ = new QWidget(this);
    auto* listening = new QVBoxLayout(listeningBox_);
    listening->setContentsMargins(0, 0, 0, 0);
    listening->setSpacing(voiceSpacing);
    // this->run() is spelled out because the plain name is the constructor's parameter, already
    // moved into the base. The callback holds its own reference to the run and only marks the
    // microphone as finished; it starts no step.
    micBar_ = new MicBar(
        0, 0, this->tint(), [run = this->run()] { run->setMicFinished(true); }, listeningBox_);
    micBar_->setMaximumWidth(micBarWidth);
    listening->addWidget(micBar_, 0, Qt::AlignHCenter);
    liveText_ = wrappedLabel(voiceFont(questionSize), Theme::label(), Qt::AlignHCenter, listeningBox_);
    liveText_->setObjectName("voiceLiveText");
    listening->addWidget(liveText_);
    column->addWidget(listeningBox_);

    idleBox_ = new QWidget(this);
    auto* idle = new QVBoxLayout(idleBox_);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(voiceSpacing);
    idleSymbol_ = symbolLabel(VoiceLook::idleSymbol, idleSymbolSize, this->tint(), idleBox_);
    idle->addWidget(idleSymbol_, 0, Qt::AlignHCenter);
    hint_ = textLabel(qtext(std::string(VoiceLook::idleHint)), TextStyle::title2, Theme::secondaryLabel(),
                      QFont::Normal, idleBox_);
    hint_->setAlignment(Qt::AlignHCenter);
    // A failure's word is longer than the start hint: it wraps in the width of the screen.
    hint_->setWordWrap(true);
    // "[끝내기]" is the microphone bar's, made when listening starts.
    hint_->setProperty("buttonsShownLater", QStringList{MicBar::stopTitle});
    idle->addWidget(hint_);
    auto* exampleRow = new QHBoxLayout;
    exampleRow->setSpacing(8);
    exampleRow->addStretch(1);
    // The examples are read from the configuration once, here; refresh only shows or hides the box
    // around them.
    for (const auto& text : VoiceLook::exampleTexts(this->run()->config().examples)) {
        auto* example =
            textLabel(qtext(text), TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, idleBox_);
        examples_.push_back(example);
        exampleRow->addWidget(example);
    }
    exampleRow->addStretch(1);
    idle->addLayout(exampleRow);
    column->addWidget(idleBox_);

    // Separate from liveText_: that label shows the words while they are being heard, this one the
    // finished question.
    question_ = wrappedLabel(voiceFont(questionSize, QFont::Medium), Theme::label(), Qt::AlignHCenter, this);
    question_->setObjectName("voiceQuestion");
    column->addWidget(question_);

    answerCard_ = new AnswerCard(this->tint(), this);
    answerCard_->setMaximumWidth(answerCardWidth);
    auto* card = new QHBoxLayout(answerCard_);
    card->setContentsMargins(answerInset, answerInset, answerInset, answerInset);
    card->setSpacing(14);
    card->addWidget(
        symbolLabel(VoiceLook::answerSymbol, Theme::pixelSize(TextStyle::title), this->tint(), answerCard_),
        0, Qt::AlignTop);
    answerText_ =
        wrappedLabel(voiceFont(answerSize), Theme::label(), Qt::AlignLeft | Qt::AlignTop, answerCard_);
    answerText_->setObjectName("voiceAnswerText");
    card->addWidget(answerText_, 1, Qt::AlignTop);
    // Centred by stretches rather than alignment, so that the card takes the width it may have and its
    // wrapped answer gets every line it needs.
    answerCard_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* cardRow = new QHBoxLayout;
    // The card's stretch of 1 against 0 gives it the width first. In a row 1100 wide it stops at
    // its maximum of 900 and the two sides share the other 200.
    cardRow->addStretch(0);
    cardRow->addWidget(answerCard_, 1);
    cardRow->addStretch(0);
    column->addLayout(cardRow);

    timingRow_ = new QWidget(this);
    timingRow_->setObjectName("voiceTimings");
    auto* timings = new QHBoxLayout(timingRow_);
    timings->setContentsMargins(0, 0, 0, 0);
    timings->setSpacing(10);
    // Both stretches stay for good. refresh inserts the pills between them, which keeps the group
    // centred.
    timings->addStretch(1);
    timings->addStretch(1);
    column->addWidget(timingRow_);
    column->addStretch(1);

    const auto& voice = *this->run();
    // Registered last, when every widget that refresh touches exists.
    binding().watch(voice.heard());
    binding().watch(voice.answer());
    binding().watch(voice.timings());
    binding().watch(voice.listening()->transcript());
    binding().watch(voice.listening()->level());
    binding().watch(voice.listening()->position());
    binding().flush();
}

std::vector<QString> VoiceView::exampleTexts() const {
    std::vector<QString> texts;
    for (auto* example : examples_)
        texts.push_back(example->text());
    return texts;
}

std::vector<QString> VoiceView::timingTexts() const {
    std::vector<QString> texts;
    for (auto* pill : timings_)
        texts.push_back(pill->text());
    return texts;
}

void VoiceView::refresh() {
    const auto& voice = *run();
    const auto& state = voice.state();
    const bool listening = stepRunning(state, 0);
    // Taken once, so that all the visibility choices below rest on the same text.
    const std::string heard = voice.heard().get();
    // Exactly one of three parts is visible: the microphone while step 0 runs, otherwise the idle
    // box while nothing has been heard, otherwise the question. The answer card is decided
    // separately, by its own text.
    listeningBox_->setVisible(listening);
    idleBox_->setVisible(!listening && heard.empty());
    // Once a step failed (no microphone), the hint says which and names the bar's button that takes it again.
    const auto failed = failedStep(state);
    // Worked out on every refresh, so the start hint returns once no step is failed any more.
    const QString idle =
        qtext(failed ? failedStepText(state.scenario, *failed) : std::string(VoiceLook::idleHint));
    if (hint_->text() != idle) hint_->setText(idle);
    question_->setVisible(!listening && !heard.empty());
    // The bar and live text are fed only while they can be seen; afterwards they keep their last
    // values, hidden.
    if (listening) {
        micBar_->setLevel(voice.listening()->level().get());
        micBar_->setSeconds(voice.listening()->position().get());
        liveText_->setText(qtext(VoiceLook::liveText(voice.listening()->transcript().get())));
    }
    question_->setText(qtext(VoiceLook::quotedQuestion(heard)));

    const std::string answer = voice.answer().get();
    answerCard_->setVisible(!answer.empty());
    answerText_->setText(qtext(answer));

    const auto texts = VoiceLook::timingTexts(voice.timings().get());
    // The cast holds because the constructor gives timingRow_ a QHBoxLayout; another layout type
    // there has to be changed here too.
    auto* row = static_cast<QHBoxLayout*>(timingRow_->layout());
    // Pills are reused by position. Going from three texts to two deletes the last pill and
    // relabels the others; going on to four adds two. Deleting a widget also takes it out of its
    // layout.
    while (timings_.size() > texts.size()) {
        delete timings_.back();
        timings_.pop_back();
    }
    for (size_t index = 0; index < texts.size(); ++index) {
        if (index < timings_.size()) {
            timings_[index]->setLook(qtext(texts[index]), std::string(VoiceLook::timingSymbol), tint(),
                                     false);
        } else {
            auto* pill = new Pill(qtext(texts[index]), std::string(VoiceLook::timingSymbol), tint(), false,
                                  timingRow_);
            // The last item is the closing stretch, so each pill goes just before it. With no
            // pills the count is 2 and the first lands at index 1, the next at index 2, in the
            // order of the texts.
            row->insertWidget(row->count() - 1, pill);
            timings_.push_back(pill);
        }
    }

    // A run without steps has no status to read. The update comes after the widgets are filled,
    // since its callback may launch further steps.
    if (state.stepCount() > 0) questionStep_.update(state.statusOf(0).kind);
}

// Called through questionStep_ with the status of step 0, but the decision rests on the status of
// the whole run.
void VoiceView::continueAfterQuestion() {
    if (!VoiceLook::continues(run()->state().status().get())) return;
    // The task keeps its own reference to the run, so the run outlives this view if the view
    // closes first. Both steps share one task, so step 2 starts only after the call for step 1 has
    // returned.
    run()->launch([run = run()] {
        run->run(1);
        // A cancellation during step 1 has to stop the sequence here, or step 2 would still start.
        if (quarn::CancelToken::current().isCancelled()) return;
        // Step 2 is optional: with three steps index 2 exists and runs, with two the sequence ends
        // after step 1.
        if (run->state().stepCount() > 2) run->run(2);
    });
}

// MARK: - Live captions

LiveView::LiveView(std::shared_ptr<vel::LiveRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), tint, parent), captionStep_([this](const vel::StepStatus::Kind&) {
          // The same condition as for the spoken question, but only step 1 follows here.
          if (!VoiceLook::continues(this->run()->state().status().get())) return;
          this->run()->launch([run = this->run()] { run->run(1); });
      }),
      transcript_([this](const quarn::LiveTranscript&) { followNewest(); }) {
    setObjectName("liveView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    micBox_ = new QWidget(this);
    auto* mic = new QVBoxLayout(micBox_);
    // The margins belong to the box, so hiding it removes the whole strip and the captions move
    // up.
    mic->setContentsMargins(20, 20, 20, 20);
    micBar_ = new MicBar(
        0, 0, this->tint(), [run = this->run()] { run->setMicFinished(true); }, micBox_);
    mic->addWidget(micBar_);
    column->addWidget(micBox_);

    area_ = new QScrollArea(this);
    area_->setObjectName("liveCaptions");
    area_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so captions wrap to it; the horizontal bar is off,
    // so wider text could not be reached.
    area_->setWidgetResizable(true);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(area_);
    auto* captions = new QVBoxLayout(content);
    captions->setContentsMargins(36, 36, 36, 36);
    captions->setSpacing(18);
    // Caption blocks get a layout of their own, so that appending one keeps it above the partial
    // caption and the start hint.
    blocks_ = new QVBoxLayout;
    blocks_->setSpacing(18);
    captions->addLayout(blocks_);
    partial_ = wrappedLabel(voiceFont(captionSize, QFont::DemiBold), Theme::secondaryLabel(), Qt::AlignLeft,
                            content);
    partial_->setObjectName("volatile");
    captions->addWidget(partial_);
    startHint_ =
        new StartHint(std::string(VoiceLook::captionSymbol),
                      qtext(VoiceLook::captionHint(this->run()->config().target)), this->tint(), content);
    captions->addWidget(startHint_, 1);
    // Takes the spare height while the hint is hidden, which holds the captions at the top.
    captions->addStretch(0);
    area_->setWidget(content);
    column->addWidget(area_, 1);

    const auto& live = *this->run();
    binding().watch(live.translated());
    binding().watch(live.listening()->transcript());
    binding().watch(live.listening()->level());
    binding().watch(live.listening()->position());
    binding().flush();
}

// Lists finished lines only; the partial caption is not among them.
std::vector<LiveView::CaptionLook> LiveView::captions() const {
    std::vector<CaptionLook> looks;
    for (const auto& block : shown_)
        looks.push_back({block.text->text(), block.translation->text()});
    return looks;
}

// Null when no block has this id. The pointer lasts only until a refresh drops that block.
QWidget* LiveView::captionBlock(const std::string& id) const {
    for (const auto& block : shown_)
        if (block.id == id) return block.widget;
    return nullptr;
}

void LiveView::refresh() {
    const auto& live = *run();
    const auto& state = live.state();
    micBox_->setVisible(stepRunning(state, 0));
    micBar_->setLevel(live.listening()->level().get());
    micBar_->setSeconds(live.listening()->position().get());

    // Both are copies, so the lines and their indices cannot change during this pass.
    const auto transcript = live.listening()->transcript().get();
    const auto entries = live.translated().get();
    // A new listening clears the transcript: blocks whose lines are gone go with it.
    size_t kept = 0;
    // Counts the leading blocks whose ids still match. With a, b, c shown and lines a, b, d, two
    // are kept, c is deleted and d is built. An empty transcript keeps none.
    while (kept < shown_.size() && kept < transcript.lines.size() &&
           shown_[kept].id == transcript.lines[kept].id)
        ++kept;
    while (shown_.size() > kept) {
        // The block's two labels are its children and go with it, so the entry has to leave shown_
        // as well, before anything reads its pointers.
        delete shown_.back().widget;
        shown_.pop_back();
    }
    auto* content = area_->widget();
    // shown_ now holds exactly `kept` entries, so each new block lands at the index of its line.
    // Afterwards both lists have the same length, which the next loop needs to index them
    // together.
    for (size_t index = kept; index < transcript.lines.size(); ++index) {
        auto* block = new QWidget(content);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        auto* text =
            wrappedLabel(voiceFont(captionSize, QFont::DemiBold), Theme::label(), Qt::AlignLeft, block);
        auto* translation = wrappedLabel(voiceFont(translationSize), tint(), Qt::AlignLeft, block);
        // An empty translation keeps the block's layout until it comes.
        translation->setMinimumHeight(QFontMetrics(translation->font()).height());
        lines->addWidget(text);
        lines->addWidget(translation);
        blocks_->addWidget(block);
        shown_.push_back({transcript.lines[index].id, block, text, translation});
    }
    // Kept blocks are refilled too: an unchanged id does not mean unchanged text, and a
    // translation can arrive after its line.
    for (size_t index = 0; index < shown_.size(); ++index) {
        shown_[index].text->setText(qtext(transcript.lines[index].text));
        // Translations are matched by line id, not by position; a line without one shows an empty
        // text.
        const auto found = entries.find(transcript.lines[index].id);
        shown_[index].translation->setText(found == entries.end() ? QString() : qtext(found->second));
    }
    const auto partial = VoiceLook::partialCaption(transcript);
    partial_->setVisible(partial.has_value());
    partial_->setText(partial ? qtext(*partial) : QString());
    // Both branches set the message, so an earlier failure does not linger after the step is taken
    // again.
    if (const auto failed = failedStep(state))
        startHint_->setMessage("exclamationmark.triangle", qtext(failedStepText(state.scenario, *failed)));
    else
        startHint_->setMessage(std::string(VoiceLook::captionSymbol),
                               qtext(VoiceLook::captionHint(live.config().target)));
    // The hint stands in for captions: the first finished or partial one hides it.
    startHint_->setVisible(transcript.lines.empty() && !partial);

    if (state.stepCount() > 0) captionStep_.update(state.statusOf(0).kind);
    // Comes after the blocks are built and filled, because followNewest measures the last of them.
    transcript_.update(transcript);
}

void LiveView::followNewest() {
    if (shown_.empty()) return;
    QWidget* newest = shown_.back().widget;
    // A block just added has no final position or height until the layout runs, so it is made to
    // run now; the measurements below would otherwise be stale.
    area_->widget()->layout()->activate();
    // Measured in the content widget's coordinates, which are also those of the scroll bar's
    // value.
    const int top = newest->mapTo(area_->widget(), QPoint(0, 0)).y();
    const int bottom = top + newest->height();
    const int viewTop = area_->verticalScrollBar()->value();
    // With a scroll value of 200 and a viewport 500 high, the view spans 200 to 700. A block from
    // 680 to 760 is brought in at the bottom, one from 100 to 180 at the top, and one from 300 to
    // 380 causes no scrolling.
    const int viewBottom = viewTop + area_->viewport()->height();
    // The smallest movement that shows the whole block.
    if (bottom > viewBottom) {
        // Tested first, so a block that reaches past both edges is aligned by its bottom, where
        // its translation ends.
        scrollIntoView(area_, newest, Align::bottom);
    } else if (top < viewTop) {
        scrollIntoView(area_, newest, Align::top);
    }
}

} // namespace dravik
