/*
 * Builds a two-column screen for one dictation run and keeps it in step with that run. The
 * constructor creates the left column with makeMain and the note pane with makeSide, then watches
 * the run's values; refresh turns them into texts and visibility. Alternatives such as the two
 * hints and the transcript exist side by side, and refresh shows the one that fits. Input travels
 * the other way: handlers write to the run, and its changed values come back through refresh. The
 * widgets must exist before the binding is flushed, because refresh uses them mostly without null
 * checks.
 */
#include "Dravik/UI/Screens/ConversationView.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/ConversationLook.h"
#include "Dravik/UI/Components/Divider.h"
#include "Dravik/UI/Components/FieldCards.h"
#include "Dravik/UI/Components/MicBar.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Components/PlaybackBar.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/TranscriptBubbles.h"
#include "Dravik/UI/Components/WritingCard.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

namespace look = ConversationLook;

// Holds one child at its full size, clipped to a rounded rectangle.
class ConversationRoundedClip : public QWidget {
  public:
    ConversationRoundedClip(QWidget* child, double radius, QWidget* parent = nullptr)
        : QWidget(parent), child_(child), radius_(radius) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the child a child of this widget, so a widget passed in without a
        // parent is owned here from now on.
        layout->addWidget(child);
    }

  protected:
    // A mask does not scale with its widget, so it is computed again at each new size. The clip's
    // own rect serves for the child because the layout has no margins and both share one origin.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        child_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

  private:
    QWidget* child_;
    double radius_;
};

} // namespace

// The parameters run and tint are moved into the base and also hide the accessors of the same
// name, so the body has to go through this->run().
ConversationView::ConversationView(std::shared_ptr<vel::ConversationRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent),
      pdfChange_([this](const std::optional<std::filesystem::path>&) { scrollToPdf(); }) {
    setObjectName("conversationView");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeMain());
    row->addWidget(divider(Qt::Vertical, this));
    // The left column has a fixed width, so the note pane takes whatever width is left.
    row->addWidget(makeSide(), 1);

    const auto& listening = this->run()->listening();
    binding().watch(this->run()->recordings());
    binding().watch(this->run()->selected());
    binding().watch(this->run()->useMic());
    binding().watch(this->run()->note());
    binding().watch(this->run()->partial());
    binding().watch(this->run()->writer());
    binding().watch(this->run()->pdf());
    binding().watch(listening.level());
    binding().watch(listening.position());
    binding().watch(listening.duration());
    binding().watch(listening.transcript());
    // Comes last: refresh needs the widgets of both columns and the watches registered above.
    binding().flush();
}

// Whether the header gets a picker or a title, and whether it gets a switch, is settled here once.
// The pointers not created stay null, and refresh tests them before use.
QWidget* ConversationView::makeMain() {
    auto* main = new QWidget(this);
    main->setObjectName("conversationMain");
    main->setFixedWidth(look::mainWidth);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    const auto recordings = run()->recordings().get();
    // Two recordings give a picker; one or none gives the title, which refresh hides while no
    // recording is selected.
    if (recordings.size() >= 2) {
        header->addWidget(textLabel(look::pickerLabel, TextStyle::body, Theme::label(), QFont::Normal, main));
        picker_ = new QComboBox(main);
        picker_->setObjectName("conversationRecordingPicker");
        for (size_t index = 0; index < recordings.size(); ++index)
            picker_->addItem(qtext(recordings[index].script.title), static_cast<int>(index));
        picker_->setMaximumWidth(look::pickerMaximumWidth);
        // The signal activated comes from a choice by the user, not from setCurrentIndex, so the
        // update in refresh is not written back to the run.
        connect(picker_, &QComboBox::activated, this,
                [this](int index) { this->run()->setSelected(picker_->itemData(index).toInt()); });
        header->addWidget(picker_, 1);
    } else {
        recordingTitle_ =
            new SymbolLabel({}, std::string("waveform"), Theme::font(TextStyle::title3, QFont::DemiBold),
                            Theme::label(), tint(), main);
        recordingTitle_->setObjectName("conversationRecordingTitle");
        header->addWidget(recordingTitle_);
    }
    header->addStretch(1);
    if (run()->config().liveMic) {
        micSwitch_ = new PageButton(look::micSwitchTitle, PageButton::Style::bordered, tint(), false, main);
        micSwitch_->setObjectName("conversationMicSwitch");
        micSwitch_->setCheckable(true);
        micSwitch_->setLook(PageButton::Style::bordered, std::string("mic.fill"));
        // Unlike activated, toggled also fires on a programmatic setChecked, which is why refresh
        // blocks the switch's signals.
        connect(micSwitch_, &QPushButton::toggled, this, [this](bool on) { this->run()->setUseMic(on); });
        header->addWidget(micSwitch_);
    }
    column->addLayout(header);

    micBar_ = new MicBar(
        0, 0, tint(), [this] { run()->setMicFinished(true); }, main);
    micBar_->setObjectName("conversationMicBar");
    column->addWidget(micBar_);
    playbackBar_ = new PlaybackBar(0, 0, tint(), main);
    playbackBar_->setObjectName("conversationPlayback");
    column->addWidget(playbackBar_);

    // Steps count from zero, so 1 is the second step; refresh takes the same step for its hints.
    const std::string pressListen = pressText(this->run()->state().scenario, 1);
    const auto micHint = look::startHint(true, pressListen);
    micHint_ = new StartHint(micHint.symbol, qtext(micHint.text), tint(), main);
    micHint_->setObjectName("conversationMicHint");
    // Both hints and the transcript have stretch 1, but refresh shows one of the three at a time.
    // Hidden widgets take no room in a layout, so the visible one gets the full remaining height.
    column->addWidget(micHint_, 1);
    const auto recordingHint = look::startHint(false, pressListen);
    recordingHint_ = new StartHint(recordingHint.symbol, qtext(recordingHint.text), tint(), main);
    recordingHint_->setObjectName("conversationRecordingHint");
    column->addWidget(recordingHint_, 1);
    transcript_ = new TranscriptBubbles({}, {}, tint(), false, main);
    transcript_->setObjectName("conversationTranscript");
    column->addWidget(transcript_, 1);
    return main;
}

// Stacks the alternatives for the note's place in one scrolling column, with the PDF section below
// them. They start empty or with placeholder text; refresh fills them and chooses what is visible.
QWidget* ConversationView::makeSide() {
    side_ = new QScrollArea(this);
    side_->setObjectName("conversationSide");
    side_->setFrameShape(QFrame::NoFrame);
    side_->setWidgetResizable(true);
    side_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar always there, the width for the wrapped texts does not depend on whether the
    // content overflows.
    side_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* pane = new QWidget(side_);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    const auto& config = run()->config();
    column->addWidget(new SectionTitle(qtext(config.saveTitle), std::string("doc.text"), pane));

    paneHint_ = textLabel(look::paneHint, TextStyle::body, Theme::secondaryLabel(), QFont::Normal, pane);
    paneHint_->setObjectName("conversationPaneHint");
    paneHint_->setWordWrap(true);
    column->addWidget(paneHint_);
    writingCard_ = new WritingCard({}, look::writingTask, look::writingDetail, tint(), pane);
    writingCard_->setObjectName("conversationWriting");
    column->addWidget(writingCard_);
    QFont mono(Theme::monospaceFontFamily);
    mono.setPixelSize(Theme::pixelSize(TextStyle::callout));
    partial_ = textLabel({}, mono, Theme::secondaryLabel(), pane);
    partial_->setObjectName("conversationPartial");
    partial_->setWordWrap(true);
    column->addWidget(partial_);
    noteCards_ = new FieldCards(config.noteTemplate, std::nullopt, tint(), 1, pane);
    noteCards_->setObjectName("conversationNote");
    column->addWidget(noteCards_);

    // Header and preview share this parent, so one setVisible covers both, and scrollToPdf can ask
    // a single widget whether there is something to scroll to.
    pdfSection_ = new QWidget(pane);
    pdfSection_->setObjectName("conversationPdf");
    auto* pdf = new QVBoxLayout(pdfSection_);
    pdf->setContentsMargins(0, 6, 0, 0);
    pdf->setSpacing(14);
    pdfHeader_ = new QWidget(pdfSection_);
    pdfHeader_->setObjectName("conversationPdfHeader");
    auto* header = new QHBoxLayout(pdfHeader_);
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(new SectionTitle(qtext(look::pdfHeaderTitle(config.saveTitle)),
                                       std::string("doc.richtext"), pdfHeader_));
    header->addStretch(1);
    auto* open = new QPushButton(look::openTitle, pdfHeader_);
    open->setObjectName("conversationOpen");
    // What the desktop answers is not shown: nothing opens when no program takes PDFs.
    connect(open, &QPushButton::clicked, this, [this] {
        // The path is read at the click, not when the button is built, so the button opens the
        // file the run holds at that moment. Without one the click does nothing.
        if (auto file = run()->pdf().get()) Workspace().open(*file);
    });
    header->addWidget(open);
    pdf->addWidget(pdfHeader_);
    // Created without a parent; the clip below takes it over through its layout.
    preview_ = new PdfPreview;
    preview_->setObjectName("conversationPreview");
    auto* clip = new ConversationRoundedClip(preview_, 12, pdfSection_);
    clip->setFixedHeight(look::previewHeight);
    pdf->addWidget(clip);
    column->addWidget(pdfSection_);
    column->addStretch(1);
    side_->setWidget(pane);
    return side_;
}

// Follows the microphone switch, not visibility: once something was heard both hints are hidden,
// and this still returns the one for the current mode.
StartHint* ConversationView::startHint() const {
    return run()->useMic().get() ? micHint_ : recordingHint_;
}

// Runs when pdfChange_ reports a change, including a change to no PDF. The counter goes up before
// the guard, so such a change is counted as well.
void ConversationView::scrollToPdf() {
    ++scrolls_;
    // isHidden reads the section's own flag, which refresh must have set before it updates
    // pdfChange_.
    if (!run()->pdf().get() || pdfSection_->isHidden()) return;
    scrollIntoView(side_, pdfHeader_, Align::top, look::scrollMilliseconds);
}

// Sets the whole screen from the run's current values and not from what changed, so it can run at
// any time and any number of times with the same result.
void ConversationView::refresh() {
    const auto& run = *this->run();
    const auto& state = run.state();
    const auto statuses = state.status().get();
    const bool mic = run.useMic().get();
    const auto recording = run.selectedRecording();

    if (picker_) {
        QSignalBlocker quiet(picker_);
        // findData gives -1 when no item carries the selected index, and the picker then shows no
        // entry.
        picker_->setCurrentIndex(picker_->findData(run.selected().get()));
    }
    if (recordingTitle_) {
        recordingTitle_->setVisible(recording.has_value());
        if (recording) recordingTitle_->setText(qtext(recording->script.title));
    }
    if (micSwitch_) {
        // Without the blocker setChecked would emit toggled and call setUseMic from inside the
        // refresh.
        QSignalBlocker quiet(micSwitch_);
        micSwitch_->setChecked(mic);
        micSwitch_->setLook(mic ? PageButton::Style::prominent : PageButton::Style::bordered,
                            std::string("mic.fill"));
        micSwitch_->setEnabled(!look::micSwitchLocked(statuses));
    }

    const auto& listening = run.listening();
    const double position = listening.position().get();
    const double duration = listening.duration().get();
    // Both bars are compared with one chosen row, so at most one shows. The hidden bar still gets
    // its values and is up to date when it appears.
    const auto bar = look::barRow(mic, statuses, duration);
    micBar_->setVisible(bar == look::BarRow::mic);
    micBar_->setLevel(listening.level().get());
    micBar_->setSeconds(position);
    playbackBar_->setVisible(bar == look::BarRow::playback);
    playbackBar_->setPlayback(position, duration);

    const auto heard = listening.transcript().get();
    const bool quiet = look::showsStartHint(heard);
    // The hints name the bar's button as it shows: the start only before it, the failed step after it.
    const bool atStart = state.nextStep() == 0 && !state.isRunning();
    const std::string pressListen = pressText(state.scenario, 1);
    // Both hints are kept current, so turning the switch needs nothing but a change of visibility.
    for (const bool useMic : {true, false}) {
        const auto hint = atStart
                              ? look::startHint(useMic, pressListen)
                              : look::listenHint(useMic, pressListen,
                                                 state.statusOf(1).kind == vel::StepStatus::Kind::running);
        StartHint* shown = useMic ? micHint_ : recordingHint_;
        // A failed step takes precedence over the start and listen hints, in both modes and
        // whichever step it was.
        if (const auto failed = failedStep(state))
            shown->setMessage("exclamationmark.triangle", qtext(failedStepText(state.scenario, *failed)));
        else
            shown->setMessage(hint.symbol, qtext(hint.text));
    }
    micHint_->setVisible(quiet && mic);
    recordingHint_->setVisible(quiet && !mic);
    transcript_->setVisible(!quiet);
    const auto bubbles = look::bubbles(mic, recording);
    transcript_->setLabels(bubbles.labels);
    transcript_->setMono(bubbles.mono);
    transcript_->setTranscript(heard);

    // The third step writes the note: after it failed, its place says so and names the button, and the
    // model's raw text that had arrived never stands where the note belongs.
    const auto noteFailure = failureText(run.state(), 2);
    auto pane = run.pane();
    // For example, a failure while streaming turns the pane into hint: partial_ is hidden and
    // paneHint_ carries the failure text. A pane already at note or pdf is left alone, so a
    // finished note stays visible.
    if (noteFailure && (pane == vel::NotePane::streaming || pane == vel::NotePane::writing))
        pane = vel::NotePane::hint;
    const auto note = run.note().get();
    const auto pdf = run.pdf().get();
    paneHint_->setVisible(pane == vel::NotePane::hint);
    paneHint_->setText(noteFailure ? qtext(*noteFailure) : QString(look::paneHint));
    writingCard_->setVisible(pane == vel::NotePane::writing);
    writingCard_->setContent(qtext(look::writerName(run.writer().get())), look::writingTask,
                             look::writingDetail);
    partial_->setVisible(pane == vel::NotePane::streaming);
    partial_->setText(qtext(run.partial().get()));
    // The form stays up in the pdf state, with the PDF section beneath it. Each part also needs
    // its own value: in the note state without a PDF only the cards show.
    const bool formShown = pane == vel::NotePane::note || pane == vel::NotePane::pdf;
    noteCards_->setVisible(formShown && note.has_value());
    if (note) noteCards_->setValue(note);
    pdfSection_->setVisible(formShown && pdf.has_value());
    // Without a PDF the preview keeps its last path, which does not show because the section is
    // hidden.
    if (pdf) preview_->setPath(*pdf);
    // Must follow setVisible on the section: scrollToPdf returns early while the section is
    // hidden, so in the other order the first PDF saved would not be scrolled to.
    pdfChange_.update(pdf);
}

} // namespace dravik
