/*
 * Shows a call run, either a played recording or a live conversation, with the call on the left
 * and its note and search on the right. The constructor builds the widgets for both modes once,
 * and refresh() picks among them by visibility. Pickers and the search field write into the run;
 * the watched fields then bring the new state back through refresh(), the one place where the
 * panes are chosen. Pills are reused between refreshes, while search hits are rebuilt when they
 * differ. A live call has a binding of its own, which is replaced whenever the call object
 * changes.
 */
#include "Dravik/UI/Screens/CallView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Dravik/Model/Components/SimilarityText.h"
#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/CallLook.h"
#include "Dravik/Model/Screens/LiveCallLook.h"
#include "Dravik/UI/Components/EqualDigitsText.h"
#include "Dravik/UI/Components/FieldCards.h"
#include "Dravik/UI/Components/PlaybackBar.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/TranscriptBubbles.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/LiveCallViews.h"
#include "Dravik/UI/Screens/RingingCard.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "QuarnAI/Engines/AnswerText.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

// The values of the two mode options. They are wrapped in std::string when given to the picker,
// because the handler reads them with std::get<std::string>, which throws if the variant holds
// another type.
constexpr const char* recordingValue = "recording";
constexpr const char* liveValue = "live";

// A rounded card on the secondary background for one search hit.
class HitCard : public QFrame {
  public:
    explicit HitCard(QWidget* parent) : QFrame(parent) { setObjectName("callHit"); }

  protected:
    // NoPen leaves out the outline, so the card is the filled shape alone.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::secondaryBackground());
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// With the plain shadow, the line is drawn in the palette's WindowText colour, which is why the
// separator colour goes there.
QFrame* separatorLine(QFrame::Shape shape, QWidget* parent) {
    auto* made = new QFrame(parent);
    made->setFrameShape(shape);
    made->setFrameShadow(QFrame::Plain);
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, Theme::separator());
    made->setPalette(palette);
    return made;
}

} // namespace

// The run parameter is moved into the base class, so the body has to use this->run(). Everything
// is built before the first refresh, and widgets that belong to one mode are hidden there, not
// left out here.
CallView::CallView(std::shared_ptr<vel::CallRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), tint, parent) {
    setObjectName("callView");
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    auto* main = new QWidget(this);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    // Without guides there is no live mode to choose and no picker is made, so refresh() tests
    // modePicker_ before using it.
    if (!this->run()->guides().empty()) {
        modePicker_ =
            new SegmentedPicker({{"녹음", std::string(recordingValue)},
                                 {QString::fromStdString(CallLook::liveModeTitle(this->run()->callerName())),
                                  std::string(liveValue)}},
                                150, main);
        modePicker_->setObjectName("callModePicker");
        modePicker_->onChange = [this](const SegmentedPicker::Value& value) {
            this->run()->setMode(std::get<std::string>(value) == liveValue ? vel::CallMode::live
                                                                           : vel::CallMode::recording);
        };
        header->addWidget(modePicker_);
    }
    std::vector<SegmentedPicker::Option> recordings;
    const auto loaded = this->run()->recordings().get();
    // The option's value is the index as an int, the type the handler takes out with
    // std::get<int>. Choosing the third title therefore calls setSelected(2). The list is read
    // once, here.
    for (size_t i = 0; i < loaded.size(); ++i)
        recordings.push_back({qtext(loaded[i].script.title), static_cast<int>(i)});
    recordingPicker_ = new SegmentedPicker(std::move(recordings), 0, main);
    recordingPicker_->setObjectName("callRecordingPicker");
    // The titles are long: the pickers have a row of their own and break a title that still does not fit.
    recordingPicker_->setWrapping(true);
    recordingPicker_->onChange = [this](const SegmentedPicker::Value& value) {
        this->run()->setSelected(std::get<int>(value));
    };
    header->addStretch(1);
    column->addLayout(header);
    // Both pickers share this row with equal stretch, but refresh() shows one at a time. A hidden
    // widget takes no room in a layout, so the visible one gets the whole width.
    auto* pickers = new QHBoxLayout;
    pickers->setSpacing(10);
    pickers->addWidget(recordingPicker_, 1);
    std::vector<SegmentedPicker::Option> guides;
    const auto allGuides = this->run()->guides();
    for (size_t i = 0; i < allGuides.size(); ++i)
        guides.push_back({qtext(allGuides[i].title), static_cast<int>(i)});
    guidePicker_ = new SegmentedPicker(std::move(guides), 0, main);
    guidePicker_->setObjectName("callGuidePicker");
    guidePicker_->setWrapping(true);
    guidePicker_->onChange = [this](const SegmentedPicker::Value& value) {
        this->run()->setGuideIndex(std::get<int>(value));
    };
    pickers->addWidget(guidePicker_, 1);
    column->addLayout(pickers);

    latencyRow_ = new QWidget(main);
    latencyRow_->setObjectName("callLatency");
    auto* latency = new QHBoxLayout(latencyRow_);
    latency->setContentsMargins(0, 0, 0, 0);
    latency->setSpacing(8);
    // Both pills start without text; refresh() gives them their text before they are of use and
    // hides each while its value is missing.
    firstSoundPill_ = new Pill({}, "bolt.fill", this->tint(), true, latencyRow_);
    latency->addWidget(firstSoundPill_);
    replyPill_ = new Pill({}, "waveform", this->tint(), false, latencyRow_);
    latency->addWidget(replyPill_);
    latency->addStretch(1);
    column->addWidget(latencyRow_);

    ringingCard_ = new RingingCard(this->tint(), CallLook::callerNumber, main);
    column->addWidget(ringingCard_);
    playbackBar_ = new PlaybackBar(0, 0, this->tint(), main);
    playbackBar_->setObjectName("callPlayback");
    column->addWidget(playbackBar_);
    livePanel_ = new LiveCallPanel(this->run(), this->tint(), main);
    // The live panel, the start hint and the transcript each have a stretch of 1, and refresh()
    // shows exactly one of them. That one fills the height; showing two would split it.
    column->addWidget(livePanel_, 1);

    startHint_ = new StartHint("phone.arrow.down.left", "[시작]을 누르면 전화가 옵니다", this->tint(), main);
    column->addWidget(startHint_, 1);
    transcript_ = new TranscriptBubbles({}, {}, this->tint(), false, main);
    transcript_->setObjectName("callTranscript");
    column->addWidget(transcript_, 1);

    accuracyRow_ = new QWidget(main);
    accuracyRow_->setObjectName("callAccuracy");
    auto* accuracy = new QHBoxLayout(accuracyRow_);
    accuracy->setContentsMargins(0, 0, 0, 0);
    accuracy->setSpacing(8);
    // This caption is added first, yet stands to the right of the pills, because showPills()
    // inserts those from index 0.
    accuracy->addWidget(textLabel("(원래 대본과 비교)", TextStyle::caption, Theme::secondaryLabel()));
    accuracy->addStretch(1);
    column->addWidget(accuracyRow_);

    columns->addWidget(main, 1);
    columns->addWidget(separatorLine(QFrame::VLine, this));
    columns->addWidget(makeSide());

    // These are the sources that lead to refresh(). A field that refresh() starts to read needs a
    // watch here too, or a change in it shows only when something else changes.
    binding().watch(this->run()->selected());
    binding().watch(this->run()->ringing());
    binding().watch(this->run()->answeredAfter());
    binding().watch(this->run()->note());
    binding().watch(this->run()->notePartial());
    binding().watch(this->run()->history());
    binding().watch(this->run()->query());
    binding().watch(this->run()->hits());
    binding().watch(this->run()->errorRates());
    binding().watch(this->run()->modeField());
    binding().watch(this->run()->guideIndexField());
    binding().watch(this->run()->live());
    // Transcript, position and duration belong to the listening object inside the run, so they are
    // watched one by one.
    binding().watch(this->run()->listening()->transcript());
    binding().watch(this->run()->listening()->position());
    binding().watch(this->run()->listening()->duration());
    // Must stay after makeSide() and all the building above, since refresh() uses those pointers
    // without null checks, modePicker_ aside.
    binding().flush();
}

// Builds the right column, the note above and the search below, and sets the members that
// refresh() and showHits() use. The scroll area is kept in sideScroll_ so that new hits can be
// scrolled to.
QWidget* CallView::makeSide() {
    auto* scroll = new QScrollArea(this);
    sideScroll_ = scroll;
    scroll->setObjectName("callSide");
    scroll->setFixedWidth(sideWidth);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the column's width steady, so wrapped text does not break
    // anew when the hits make the content taller than the window.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* side = new QWidget(scroll);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(new SectionTitle("통화 정리", "list.clipboard", side));

    noteCards_ = new FieldCards(run()->config().fields, std::nullopt, tint(), 2, side);
    noteCards_->setObjectName("callNote");
    column->addWidget(noteCards_);
    QFont mono(Theme::monospaceFontFamily);
    mono.setPixelSize(Theme::pixelSize(TextStyle::callout));
    // The cards, this raw text and the placeholder share one place in the column; refresh() shows
    // exactly one of the three.
    notePartial_ = textLabel({}, mono, Theme::secondaryLabel(), side);
    notePartial_->setObjectName("callNotePartial");
    notePartial_->setWordWrap(true);
    column->addWidget(notePartial_);
    notePlaceholder_ =
        textLabel(CallLook::notePlaceholder, TextStyle::body, Theme::secondaryLabel(), QFont::Normal, side);
    notePlaceholder_->setWordWrap(true);
    column->addWidget(notePlaceholder_);

    searchSection_ = new QWidget(side);
    searchSection_->setObjectName("callSearch");
    auto* search = new QVBoxLayout(searchSection_);
    search->setContentsMargins(0, 0, 0, 0);
    search->setSpacing(10);
    search->addWidget(separatorLine(QFrame::HLine, searchSection_));
    search->addWidget(new SectionTitle("통화 기록 검색", "magnifyingglass", searchSection_));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    searchField_ = new QLineEdit(searchSection_);
    searchField_->setObjectName("callQuery");
    searchField_->setFont(Theme::font(TextStyle::title3));
    searchField_->setPlaceholderText(qtext(CallLook::searchPlaceholder(run()->config().searchExamples)));
    // textEdited comes from the user's typing alone, unlike textChanged. The setText() in
    // refresh() therefore does not write the query back into the run.
    connect(searchField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { run()->setQuery(text.toStdString()); });
    connect(searchField_, &QLineEdit::returnPressed, this, [this] { startSearch(); });
    row->addWidget(searchField_, 1);
    searchButton_ = new PageButton("찾기", PageButton::Style::bordered, tint(), false, searchSection_);
    connect(searchButton_, &QPushButton::clicked, this, [this] { startSearch(); });
    row->addWidget(searchButton_);
    search->addLayout(row);
    auto* examples = new QHBoxLayout;
    examples->setSpacing(6);
    for (const auto& example : run()->config().searchExamples) {
        auto* button =
            new PageButton(qtext(example), PageButton::Style::borderless, tint(), false, searchSection_);
        button->setFont(Theme::font(TextStyle::caption));
        // The text is captured by copy, as the loop's reference is gone when the click comes. The
        // query is set first because search() takes no argument.
        connect(button, &QPushButton::clicked, this, [this, example] {
            run()->setQuery(example);
            startSearch();
        });
        exampleButtons_.push_back(button);
        examples->addWidget(button);
    }
    examples->addStretch(1);
    search->addLayout(examples);
    hitList_ = new QWidget(searchSection_);
    auto* hits = new QVBoxLayout(hitList_);
    hits->setContentsMargins(0, 0, 0, 0);
    hits->setSpacing(8);
    search->addWidget(hitList_);
    column->addWidget(searchSection_);
    column->addStretch(1);
    scroll->setWidget(side);
    return scroll;
}

// The Return key, the button and the examples all end here. The task holds the run itself, not the
// view, and the hits come back through the watched field.
void CallView::startSearch() {
    // Its failure shows nowhere: the hits stay as they were.
    run()->launch([run = run()] {
        try {
            run->search();
        } catch (...) {
        }
    });
}

// Makes the row show one pill per text, reusing those already there. With two pills and three
// texts, two are given a new look and a third is inserted at index 2. The pills must be the row's
// first items, in the order of the vector, and the row's layout must be a box layout, as the cast
// is unchecked.
void CallView::showPills(QWidget* row, std::vector<Pill*>& pills, const std::vector<QString>& texts,
                         const char* symbol, const QColor& tint, bool filled) {
    auto* layout = static_cast<QBoxLayout*>(row->layout());
    // Surplus pills go from the end, so the remaining ones keep matching index and position.
    // Deleting a widget also takes it out of its layout.
    while (pills.size() > texts.size()) {
        delete pills.back();
        pills.pop_back();
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i < pills.size()) {
            pills[i]->setLook(texts[i], symbol, tint, filled);
            continue;
        }
        pills.push_back(new Pill(texts[i], symbol, tint, filled, row));
        layout->insertWidget(static_cast<int>(i), pills.back());
    }
}

// Gives the texts of the pills that are not hidden themselves, so it also works before the view is
// on screen.
std::vector<QString> CallView::latencyTexts() const {
    std::vector<QString> texts;
    for (auto* pill : {firstSoundPill_, replyPill_})
        if (!pill->isHidden()) texts.push_back(pill->text());
    return texts;
}

std::vector<QString> CallView::accuracyTexts() const {
    std::vector<QString> texts;
    for (auto* pill : accuracyPills_)
        texts.push_back(pill->text());
    return texts;
}

// Replaces the cards with one per hit, in the order given. The scroll at the end waits for the
// next turn of the event loop, because the new cards have not been laid out yet at this point.
void CallView::showHits(const std::vector<vel::CallHit>& hits) {
    // refresh() calls this every time, even when just the playback position moved. Without the
    // early return, the cards would be rebuilt and the column scrolled back to the search each
    // time.
    if (hits == shownHits_) return;
    shownHits_ = hits;
    hitCards_.clear();
    auto* layout = hitList_->layout();
    // takeAt() hands the item over without deleting anything, and deleting the item leaves its
    // widget alive, so both are deleted here.
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& hit : hits) {
        auto* card = new HitCard(hitList_);
        auto* lines = new QVBoxLayout(card);
        lines->setContentsMargins(10, 10, 10, 10);
        lines->setSpacing(4);
        auto* top = new QHBoxLayout;
        top->setSpacing(6);
        auto* title = textLabel(qtext(CallLook::hitTitle(hit.record.date, hit.record.caller)),
                                TextStyle::headline, Theme::label(), QFont::DemiBold, card);
        // hitLooks() finds the labels by these object names and calls text() on the result
        // unchecked, so a name has to be changed in both places.
        title->setObjectName("hitTitle");
        top->addWidget(title);
        // The pill is made for today's calls alone; hitLooks() reads its mere presence as the
        // flag.
        if (hit.record.isToday) {
            auto* today = new Pill("오늘", std::nullopt, tint(), false, card);
            today->setObjectName("hitToday");
            top->addWidget(today);
        }
        top->addStretch(1);
        auto* score = new EqualDigitsText(Theme::font(TextStyle::caption), Theme::secondaryLabel(), card);
        score->setText(qtext(similarityText(hit.score)));
        score->setObjectName("hitScore");
        top->addWidget(score);
        lines->addLayout(top);
        auto* summary =
            textLabel(qtext(hit.record.summary), TextStyle::callout, Theme::label(), QFont::Normal, card);
        summary->setObjectName("hitSummary");
        summary->setWordWrap(true);
        lines->addWidget(summary);
        layout->addWidget(card);
        hitCards_.push_back(card);
    }
    // The hits are what the search step produced: the search comes into view with them (under the note,
    // on a smaller window they start below the fold).
    if (!hits.empty())
        QTimer::singleShot(0, this, [this] { scrollIntoView(sideScroll_, searchSection_, Align::top); });
}

std::vector<CallView::HitLook> CallView::hitLooks() const {
    std::vector<HitLook> looks;
    // Found by name: the pieces' classes carry no meta-object of their own.
    for (auto* card : hitCards_) {
        // The score is looked up as a plain QWidget and then cast. The cast holds because
        // showHits() gives the name "hitScore" to an EqualDigitsText and nothing else.
        looks.push_back({card->findChild<QLabel*>("hitTitle")->text(),
                         card->findChild<QLabel*>("hitSummary")->text(),
                         static_cast<EqualDigitsText*>(card->findChild<QWidget*>("hitScore"))->text(),
                         card->findChild<QWidget*>("hitToday") != nullptr});
    }
    return looks;
}

// Reads the run's whole state and sets every widget from it, so it does not matter which field
// changed. Visibility is worked out from the mode first, then from what the call has reached.
void CallView::refresh() {
    const auto& call = *run();
    const auto& state = call.state();
    const bool live = call.mode() == vel::CallMode::live;
    // One answer, from the running state and the step statuses, locks all three pickers together.
    const bool locked = CallLook::pickersLocked(state.isRunning(), state.status().get());

    if (modePicker_) {
        modePicker_->setSelected(std::string(live ? liveValue : recordingValue));
        modePicker_->setEnabled(!locked);
    }
    recordingPicker_->setVisible(!live);
    recordingPicker_->setSelected(call.selected().get());
    recordingPicker_->setEnabled(!locked);
    guidePicker_->setVisible(live);
    guidePicker_->setSelected(call.guideIndex());
    guidePicker_->setEnabled(!locked);

    // Reply delays belong to the live call object, not to the run, so the watch has to move when
    // that object changes. The old binding is deleted before a new one is made, and with no call
    // there is none. Its callback schedules the view's own binding instead of calling refresh()
    // from within.
    if (auto held = call.live().get(); held != watchedCall_) {
        watchedCall_ = held;
        delete callBinding_;
        callBinding_ = nullptr;
        if (held) {
            callBinding_ = new RunBinding(this, [this] { binding().schedule(); });
            callBinding_->watch(held->replyDelays());
        }
    }
    const auto firstSound = call.answeredAfter().get();
    firstSoundPill_->setVisible(firstSound.has_value());
    if (firstSound)
        firstSoundPill_->setLook(qtext(CallLook::firstSoundText(*firstSound)), "bolt.fill", tint(), true);
    // Only a live call's answers have a delay after the caller's words.
    std::optional<double> lastReply;
    // back() on an empty vector is undefined, hence the test. The last delay is shown: {0.9, 1.4}
    // gives 1.4. In recording mode the value stays empty even if a live call is still held.
    if (live && watchedCall_) {
        auto delays = watchedCall_->replyDelays().get();
        if (!delays.empty()) lastReply = delays.back();
    }
    replyPill_->setVisible(lastReply.has_value());
    if (lastReply)
        replyPill_->setLook(qtext(LiveCallLook::replyDelayText(*lastReply)), "waveform", tint(), false);
    // With neither pill the whole row goes, so its spacing does not leave a gap in the column.
    latencyRow_->setVisible(firstSound || lastReply);
    livePanel_->setVisible(live);

    const auto& listening = *call.listening();
    const bool ringing = call.ringing().get();
    const double duration = listening.duration().get();
    // The ringing card and the playback bar exclude each other. The bar also waits for a duration
    // above 0, so nothing is shown before there is something to play.
    ringingCard_->setVisible(!live && ringing);
    playbackBar_->setVisible(!live && !ringing && duration > 0);
    playbackBar_->setPlayback(listening.position().get(), duration);

    // Quiet means no finished lines, no pending words and no ringing. It decides, together with
    // the step states, between hint and transcript.
    const auto heard = listening.transcript().get();
    const bool quiet = heard.lines.empty() && heard.pending().empty() && !ringing;
    // The start hint stands before the start only: from then on the call's own state shows, and after a
    // failure the hint says which step failed and names the bar's button that takes it again.
    const auto failed = failedStep(state);
    const bool atStart = state.nextStep() == 0 && !state.isRunning();
    // The phone has rung and nobody has answered yet: the pane says so, never an empty call.
    const bool rang = state.stepCount() > 1 && state.statusOf(0).isDone() &&
                      state.statusOf(1).kind == vel::StepStatus::Kind::waiting;
    // A failure comes before the unanswered ring, and the start text is left for all other cases.
    // The message is set even when the hint is about to be hidden.
    if (failed)
        startHint_->setMessage("exclamationmark.triangle", qtext(failedStepText(state.scenario, *failed)));
    else if (rang)
        startHint_->setMessage("phone.arrow.down.left",
                               qtext(CallLook::rangHint(pressText(state.scenario, 1))));
    else
        startHint_->setMessage("phone.arrow.down.left", "[시작]을 누르면 전화가 옵니다");
    // Being quiet is not enough for the hint. While a step is running with nothing heard yet, and
    // no failure is set, the empty transcript stands there, ready for the first words.
    const bool hinted = !live && quiet && (atStart || failed || rang);
    startHint_->setVisible(hinted);
    transcript_->setVisible(!live && !hinted);
    auto recording = call.selectedRecording();
    // Without a selected recording the map is empty. The same labels go to the transcript and to
    // the accuracy texts, so both name the speakers from one source.
    auto labels = recording ? recording->labels() : std::map<int, std::string>{};
    transcript_->setLabels(labels);
    transcript_->setTranscript(heard);

    const auto rates = call.errorRates().get();
    std::vector<QString> accuracy;
    for (const auto& text : CallLook::accuracyTexts(rates, labels))
        accuracy.push_back(qtext(text));
    // Runs even when there are no rates, so that old pills can be removed; the row's visibility
    // follows the rates.
    showPills(accuracyRow_, accuracyPills_, accuracy, "checkmark.seal", Theme::secondaryLabel(), false);
    accuracyRow_->setVisible(!rates.empty());

    const auto note = call.note().get();
    // The note is written by the fourth step. Once it failed, the model's raw text never stands where the
    // note belongs: the place says the note could not be made and names the button.
    const auto noteFailure = failureText(state, 3);
    // A partial answer with nothing a reader sees (a blank answer) is none.
    const auto partial = call.notePartial().get();
    const bool partialShown = quarn::AnswerText::hasContent(partial) && !noteFailure;
    // A finished note wins over everything. Without one, a partial answer with content shows as
    // long as the note step has not failed; in the remaining cases the placeholder shows, with the
    // failure text if there is one.
    noteCards_->setVisible(note.has_value());
    if (note) noteCards_->setValue(note);
    notePartial_->setVisible(!note && partialShown);
    // The label is emptied when the partial text does not count, so no raw text stays behind in
    // the hidden widget.
    notePartial_->setText(partialShown ? qtext(partial) : QString());
    notePlaceholder_->setVisible(!note && !partialShown);
    notePlaceholder_->setText(noteFailure ? qtext(*noteFailure)
                                          : QString::fromUtf8(CallLook::notePlaceholder));

    const auto history = call.history().get();
    searchSection_->setVisible(CallLook::showsSearch(state.status().get(), !history.empty()));
    const auto question = qtext(call.query().get());
    // setText() moves the cursor to the end and clears the undo history. Typing comes back here
    // through the query, so without the comparison an edit in the middle of the text would throw
    // the cursor to the end.
    if (searchField_->text() != question) searchField_->setText(question);
    // Comes after the search section's visibility is set, because new hits make the column scroll
    // to that section.
    showHits(call.hits().get());
}

} // namespace dravik
