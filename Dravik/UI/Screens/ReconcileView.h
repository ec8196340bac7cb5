#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/ReconcileFlow.h"

class QGridLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace dravik {

class AdaptiveGrid;
class Pill;
class Spinner;

// One figure of the reconciliation screen: a caption over a bold value on a rounded tile. The value
// shrinks to 60% of its size before it would be cut.
class Metric : public QWidget {
  public:
    Metric(QString title, QString value, QColor tint, QWidget* parent = nullptr);
    void setValue(const QString& value, const QColor& tint);
    QString title() const;
    QString value() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fitValue();
    QLabel* title_;
    QLabel* value_;
};

// How a page was read, as one pill.
class MethodBadge : public QWidget {
  public:
    MethodBadge(vel::PageRead::Method method, QColor tint, QWidget* parent = nullptr);
    // `readingFailed`: the reading stopped at a failed page, so a waiting page was never read.
    void setMethod(vel::PageRead::Method method, bool readingFailed = false);
    Pill* pill() const { return pill_; }

  private:
    QColor tint_;
    Pill* pill_;
};

// One thumbnail of the page strip, a flat button: the page picture (with a spinner while the page is
// being read, framed in the tint while it is picked) over its number and method.
class PageThumb : public QAbstractButton {
  public:
    PageThumb(int index, QColor tint, QWidget* parent = nullptr);
    void setPage(const vel::PageRead& page, bool active, bool selected, bool readingFailed = false);
    bool isActive() const { return active_; }
    bool isSelected() const { return selected_; }
    Spinner* spinner() const { return spinner_; }
    MethodBadge* badge() const { return badge_; }

    static constexpr int pictureHeight = 76;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QRect pictureRect() const;
    void requestPicture(QSize pixels);
    int index_;
    QColor tint_;
    std::filesystem::path url_;
    // The page's scan, decoded off the main thread and kept at the size it is drawn.
    QImage picture_;
    std::filesystem::path pictureURL_;
    QSize pictureSize_;
    std::filesystem::path requestedURL_;
    QSize requestedSize_;
    bool active_ = false;
    bool selected_ = false;
    Spinner* spinner_;
    MethodBadge* badge_;
};

// A page's rows as a table of the scan set's columns.
class RowsTable : public QWidget {
  public:
    explicit RowsTable(QWidget* parent = nullptr);
    void setRows(const std::vector<vel::DocRow>& rows, const std::vector<quarn::FieldSpec>& columns);
    // The cell's text; row 0 is the heading.
    QString cellText(int row, int column) const;
    int rowCount() const { return rowCount_; }
    // As wide as the columns at their narrowest (every word on a line of its own), so a pane never
    // squeezes them under their words; as tall as the heading and a row.
    QSize minimumSizeHint() const override;
    // As wide as the columns with nothing wrapped.
    QSize sizeHint() const override;

    // Called when the narrowest width of the columns changes, once their labels are laid out.
    std::function<void()> onNeedsChange;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QGridLayout* grid_;
    QWidget* body_;
    int rowCount_ = 0;
    int needs_ = 0;
};

// The reconciliation screen: seven figures, the strip of page thumbnails that follows the reading, the
// picked page with its rows, and the rows a person must check with the records that have no document.
class ReconcileView : public FlowScreenBase<vel::ReconcileRun> {
  public:
    ReconcileView(std::shared_ptr<vel::ReconcileRun> run, QColor tint, QWidget* parent = nullptr);

    int picked() const { return picked_; }
    void pick(int index);

    const std::vector<Metric*>& metrics() const { return metrics_; }
    const std::vector<PageThumb*>& thumbs() const { return thumbs_; }
    QScrollArea* strip() const { return strip_; }
    QWidget* pagePane() const { return pagePane_; }
    QLabel* pageTitle() const { return pageTitle_; }
    MethodBadge* pageBadge() const { return pageBadge_; }
    QLabel* problem() const { return problem_; }
    RowsTable* table() const { return table_; }
    QWidget* reviewPane() const { return reviewPane_; }
    QWidget* pageImage() const { return pageImage_; }
    // The review pane's lines, top to bottom: title, card lines, orphan title and lines, notice.
    std::vector<QString> reviewTexts() const;

    // The strip's width with two columns of thumbnails and with one; the review pane's narrowest and widest.
    static constexpr int wideStrip = 300;
    static constexpr int narrowStrip = 164;
    static constexpr int reviewNarrowest = 260;
    static constexpr int reviewWidest = 380;

  protected:
    void refresh() override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void shareWidth();
    void showStrip(const std::vector<vel::PageRead>& pages, std::optional<int> current);
    void showPage(const std::vector<vel::PageRead>& pages);
    // The reading step failed: pages still waiting were never read.
    bool readingFailed() const;
    void showReview();
    void follow(std::optional<int> current);

    int picked_ = 0;
    std::vector<Metric*> metrics_;
    QScrollArea* strip_;
    QWidget* stripBody_;
    AdaptiveGrid* stripGrid_;
    std::vector<PageThumb*> thumbs_;
    QWidget* pagePane_;
    QWidget* pageImage_;
    // The page whose scan the page pane shows or is decoding, and whether it has one.
    std::filesystem::path shownPageURL_;
    bool pageImageShown_ = false;
    QLabel* pageTitle_;
    MethodBadge* pageBadge_;
    QLabel* problem_;
    RowsTable* table_;
    QWidget* reviewDivider_;
    QWidget* reviewPane_;
    QVBoxLayout* reviewList_;
    OnChange<std::optional<int>> current_;
};

} // namespace dravik
