#pragma once

#include <QColor>
#include <filesystem>
#include <memory>
#include <optional>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/ConversationFlow.h"

class QComboBox;
class QLabel;
class QScrollArea;

namespace dravik {

class FieldCards;
class MicBar;
class PageButton;
class PdfPreview;
class PlaybackBar;
class StartHint;
class SymbolLabel;
class TranscriptBubbles;
class WritingCard;

// The dictation screen: the recording picker or the recording's title and the microphone switch; the
// microphone bar or the playback bar; the start hint or the transcript; beside them the note pane (hint,
// writing card, the streamed text, the form) and the saved PDF with its preview. It writes only the
// selection, the microphone switch and the end of a dictation into the run; the pane scrolls to the PDF
// whenever a different one is saved, never when first shown. Main thread.
class ConversationView : public FlowScreenBase<vel::ConversationRun> {
  public:
    ConversationView(std::shared_ptr<vel::ConversationRun> run, QColor tint, QWidget* parent = nullptr);

    // Null with fewer than two recordings.
    QComboBox* recordingPicker() const { return picker_; }
    // Null with two or more recordings.
    SymbolLabel* recordingTitle() const { return recordingTitle_; }
    // Null when the scenario offers no microphone.
    PageButton* micSwitch() const { return micSwitch_; }
    MicBar* micBar() const { return micBar_; }
    PlaybackBar* playbackBar() const { return playbackBar_; }
    // The hint shown before anything was heard: the microphone's or the recording's.
    StartHint* startHint() const;
    TranscriptBubbles* transcript() const { return transcript_; }
    QScrollArea* side() const { return side_; }
    QLabel* paneHint() const { return paneHint_; }
    WritingCard* writingCard() const { return writingCard_; }
    QLabel* partialText() const { return partial_; }
    FieldCards* noteCards() const { return noteCards_; }
    QWidget* pdfSection() const { return pdfSection_; }
    QWidget* pdfHeader() const { return pdfHeader_; }
    PdfPreview* pdfPreview() const { return preview_; }
    // How often the pane scrolled to the PDF.
    int scrollCount() const { return scrolls_; }

  protected:
    void refresh() override;

  private:
    QWidget* makeMain();
    QWidget* makeSide();
    void scrollToPdf();

    QComboBox* picker_ = nullptr;
    SymbolLabel* recordingTitle_ = nullptr;
    PageButton* micSwitch_ = nullptr;
    MicBar* micBar_ = nullptr;
    PlaybackBar* playbackBar_ = nullptr;
    StartHint* micHint_ = nullptr;
    StartHint* recordingHint_ = nullptr;
    TranscriptBubbles* transcript_ = nullptr;
    QScrollArea* side_ = nullptr;
    QLabel* paneHint_ = nullptr;
    WritingCard* writingCard_ = nullptr;
    QLabel* partial_ = nullptr;
    FieldCards* noteCards_ = nullptr;
    QWidget* pdfSection_ = nullptr;
    QWidget* pdfHeader_ = nullptr;
    PdfPreview* preview_ = nullptr;
    OnChange<std::optional<std::filesystem::path>> pdfChange_;
    int scrolls_ = 0;
};

} // namespace dravik
