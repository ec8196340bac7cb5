#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "Dravik/UI/Components/DrawingPad.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Flows/ConsentFlow.h"

class QComboBox;
class QLabel;
class QPushButton;
class QResizeEvent;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace dravik {

class LineSpinner;
class PdfPreview;
class Pill;
class SegmentedPicker;

// The consent form: the form with its plain-words summary and the translation beside each section on the
// left; on the right the explanation drawn over the dental chart, the two signature pads, the hand-over and
// the sign-off, and once saved the signed PDF. The strokes stay here; the run receives only their pictures.
class ConsentView : public FlowScreenBase<vel::ConsentRun> {
  public:
    static constexpr double padWidth = 720;
    static constexpr double padHeight = 316.40625;
    static constexpr double signatureWidth = 340;
    static constexpr double signatureHeight = 120;
    // The form column never narrows below this; the signing column gives way first.
    static constexpr int formMinimumWidth = 360;
    // The step at which the signatures are taken: the signing column shows its pads then.
    static constexpr int signingStep = vel::ConsentRun::signingStep;

    ConsentView(std::shared_ptr<vel::ConsentRun> run, QColor tint, QWidget* parent = nullptr);
    ~ConsentView() override;

    // Renders the pad's strokes again and hands the picture to the run.
    void storeDrawing();
    // [지우기]: the chart's strokes go, and with the mark both signatures and the hand-over.
    void eraseMark();
    void storeStaffSignature();
    void storePatientSignature();
    void handOver();
    bool isHandedOver() const { return handedOver_; }

    QComboBox* languagePicker() const { return languagePicker_; }
    QLabel* translatingText() const { return translatingText_; }
    Pill* routePill() const { return routePill_; }
    QLabel* failureText() const { return failureText_; }
    QWidget* plainCard() const { return plainCard_; }
    const std::vector<QWidget*>& translatedBlocks() const { return translatedBlocks_; }
    DrawingPad* chartPad() const { return chartPad_; }
    DrawingPad* staffPad() const { return staffPad_; }
    DrawingPad* patientPad() const { return patientPad_; }
    QPushButton* handOverButton() const { return handOverButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    QLabel* statusText() const { return statusText_; }
    // "서명이 너무 짧아요" under each signature pad, shown while its ink is no signature.
    QLabel* staffTooShort() const { return staffTooShort_; }
    QLabel* patientTooShort() const { return patientTooShort_; }
    // "표시가 너무 작아요 …" on the chart, shown while its ink marks no site.
    QLabel* markTooSmall() const { return markTooSmall_; }
    QWidget* signingPage() const { return signingPage_; }
    QScrollArea* signingScroll() const { return signingScroll_; }
    QScrollArea* formColumn() const { return formColumn_; }
    QStackedWidget* signingColumn() const { return side_; }
    PdfPreview* preview() const { return preview_; }
    const std::vector<Stroke>& drawingStrokes() const { return drawing_; }

  protected:
    void refresh() override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* makeFormColumn();
    QWidget* makeSigningPage();
    QWidget* makeSavedPage();
    void choosePen(const QColor& color);
    void storeSignature(vel::ConsentRun::Signer signer);
    void fitSide();

    std::vector<Stroke> drawing_;
    std::vector<Stroke> staff_;
    std::vector<Stroke> patient_;
    QColor pen_ = Qt::red;
    double penWidth_ = 4;
    bool handedOver_ = false;

    QComboBox* languagePicker_ = nullptr;
    LineSpinner* spinner_ = nullptr;
    QLabel* translatingText_ = nullptr;
    Pill* routePill_ = nullptr;
    QLabel* failureText_ = nullptr;
    QWidget* plainCard_ = nullptr;
    QLabel* plainText_ = nullptr;
    std::vector<QWidget*> translatedBlocks_;
    size_t translationsFollowed_ = 0;
    std::vector<QLabel*> translatedTitles_;
    std::vector<QLabel*> translatedTexts_;
    std::vector<QPushButton*> swatches_;
    SegmentedPicker* widthPicker_ = nullptr;
    DrawingPad* chartPad_ = nullptr;
    // The chart being drawn on a worker; see the destructor.
    std::optional<quarn::Task<QImage>> chart_;
    DrawingPad* staffPad_ = nullptr;
    DrawingPad* patientPad_ = nullptr;
    QPushButton* handOverButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* staffTooShort_ = nullptr;
    QLabel* patientTooShort_ = nullptr;
    QLabel* markTooSmall_ = nullptr;
    QStackedWidget* side_ = nullptr;
    QWidget* signingPage_ = nullptr;
    QScrollArea* signingScroll_ = nullptr;
    QScrollArea* formColumn_ = nullptr;
    OnChange<int> currentStep_{[this](const int& step) {
        if (step == signingStep) scrollIntoView(signingScroll_, patientPad_, Align::bottom);
    }};
    PdfPreview* preview_ = nullptr;
};

} // namespace dravik
