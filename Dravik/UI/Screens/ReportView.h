#pragma once

#include <QColor>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/ReportFlow.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace dravik {

class OpinionCard;
class PdfPreview;
class Pill;
class SectionTitle;
class SegmentedPicker;

// The business report's screen: period picker, title and badge; the start hint or the computed figures
// (tiles, then after the second step flags, up to two charts and the tables); the opinion cards; the
// comparison; the saved PDF. It scrolls to the newest section when the focus or the comparing flag
// changes, never when first shown. Main thread.
class ReportView : public FlowScreenBase<vel::ReportRun> {
  public:
    ReportView(std::shared_ptr<vel::ReportRun> run, QColor tint, QWidget* parent = nullptr);

    static constexpr int scrollMilliseconds = 400;

    // Null with fewer than two periods.
    SegmentedPicker* periodPicker() const { return picker_; }
    QLabel* title() const { return title_; }
    Pill* badge() const { return badge_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* dataSection() const { return dataSection_; }
    QWidget* opinionsSection() const { return opinionsSection_; }
    SectionTitle* opinionsTitle() const { return opinionsTitle_; }
    const std::vector<OpinionCard*>& opinionCards() const { return opinionCards_; }
    QWidget* compareSection() const { return compareSection_; }
    QWidget* pdfSection() const { return pdfSection_; }
    PdfPreview* pdfPreview() const { return preview_; }
    // How often the view scrolled to a section.
    int scrollCount() const { return scrolls_; }

  protected:
    void refresh() override;

  private:
    // What the sections were built from, so that a refresh rebuilds only what changed.
    struct DataShown {
        std::optional<vel::ReportData> data;
        bool showsCharts = false;
        std::optional<std::string> hint;
        // The counting step failed: said where its figures would be.
        std::optional<std::string> failure;
        bool operator==(const DataShown& other) const {
            return showsCharts == other.showsCharts && hint == other.hint && failure == other.failure &&
                   data.has_value() == other.data.has_value() &&
                   (!data || (data->title == other.data->title && data->kpis == other.data->kpis &&
                              data->charts == other.data->charts && data->tables == other.data->tables &&
                              data->flags == other.data->flags));
        }
    };

    void rebuildData(const DataShown& shown);
    void refreshOpinions(const std::vector<vel::Opinion>& opinions);
    void followOpinions();
    void rebuildComparison(bool comparing, size_t count, const std::vector<std::string>& common,
                           const std::vector<std::string>& differ);
    void scrollToFocus();

    SegmentedPicker* picker_ = nullptr;
    QLabel* title_;
    Pill* badge_;
    QScrollArea* scroll_;
    QWidget* dataSection_;
    QVBoxLayout* dataLayout_;
    QWidget* opinionsSection_;
    SectionTitle* opinionsTitle_ = nullptr;
    std::vector<OpinionCard*> opinionCards_;
    std::vector<std::string> opinionIds_;
    QWidget* compareSection_;
    QVBoxLayout* compareLayout_;
    QWidget* pdfSection_;
    PdfPreview* preview_;

    std::optional<DataShown> dataShown_;
    struct CompareShown {
        bool comparing = false;
        size_t count = 0;
        std::vector<std::string> common, differ;
        bool operator==(const CompareShown&) const = default;
    };
    std::optional<CompareShown> compareShown_;
    OnChange<std::pair<std::optional<vel::ReportFocus>, bool>> focusChange_;
    int scrolls_ = 0;
    std::vector<vel::Opinion> opinionsFollowed_;
};

} // namespace dravik
