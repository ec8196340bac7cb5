#pragma once

#include <QColor>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "QuarnAI/Translate/TranslationResult.h"
#include "VelCore/Flows/TranslateFlow.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace dravik {

class MenuCard;
class PdfPreview;
class SaveNext;
class SavedTranslation;
class StartHint;
class Workspace;
class WritingCard;

// The translation screen, top to bottom: the source beside its translations (menu cards side by side, or
// a table for a text); the progress card while a language is translated, or the start hint before any;
// the saved document's card, or the hint naming the saving step; and for a menu the saved PDF menu board.
// It starts no run operation. Main thread.
class TranslateView : public FlowScreenBase<vel::TranslateRun> {
  public:
    // `workspace` opens and reveals the saved files; empty: the desktop's own.
    TranslateView(std::shared_ptr<vel::TranslateRun> run, QColor tint, Workspace* workspace = nullptr);
    ~TranslateView() override;

    static constexpr int scrollMilliseconds = 400;
    static constexpr int previewHeight = 640;

    QScrollArea* scrollArea() const { return scroll_; }
    // Section A: the menu cards (source first), or the table's cell texts row by row.
    const std::vector<MenuCard*>& menuCards() const { return cards_; }
    const std::vector<std::vector<QString>>& tableTexts() const { return tableTexts_; }
    // Section B.
    WritingCard* writingCard() const { return writing_; }
    StartHint* startHint() const { return hint_; }
    // Section C: at most one of them, else none.
    SavedTranslation* savedCard() const { return saved_; }
    SaveNext* saveNext() const { return next_; }
    // Section D.
    QWidget* pdfSection() const { return pdfSection_; }
    PdfPreview* pdfPreview() const { return preview_; }
    QPushButton* openPdfButton() const { return openPdf_; }

  protected:
    void refresh() override;

  private:
    void showSource(const std::vector<quarn::TranslationResult>& results);
    void showMenu(const std::vector<quarn::TranslationResult>& results);
    void showTable(const std::vector<quarn::TranslationResult>& results);
    void showSaving(const std::optional<std::filesystem::path>& document,
                    const std::vector<quarn::TranslationResult>& results);

    std::unique_ptr<Workspace> ownedWorkspace_;
    Workspace* workspace_;
    QScrollArea* scroll_;
    QVBoxLayout* column_;
    QWidget* source_ = nullptr;
    std::vector<MenuCard*> cards_;
    std::vector<std::vector<QString>> tableTexts_;
    WritingCard* writing_;
    StartHint* hint_;
    // The failed step the hint last said, to bring it into view once.
    std::optional<int> shownFailure_;
    QVBoxLayout* savingBox_;
    SavedTranslation* saved_ = nullptr;
    SaveNext* next_ = nullptr;
    QWidget* pdfSection_;
    PdfPreview* preview_;
    QPushButton* openPdf_;

    // What the sections show now, so that a refresh rebuilds only what changed.
    std::optional<std::vector<quarn::TranslationResult>> shownResults_;
    // The language named as failed where its column would be.
    std::optional<std::string> shownFailedLanguage_;
    // The saved document and the card's detail.
    std::optional<std::pair<std::filesystem::path, std::string>> shownSaved_;
    std::optional<std::string> shownNext_;
    OnChange<std::optional<std::filesystem::path>> documentChange_;
};

} // namespace dravik
