#pragma once

#include <QChartView>
#include <QColor>
#include <QFrame>
#include <QString>
#include <optional>
#include <string>

#include "VelCore/Flows/ReportFlow.h"
#include "VelCore/Report/ReportData.h"

class QBarCategoryAxis;
class QLabel;

namespace dravik {

class Spinner;
class SymbolLabel;

// A rounded ground of the window's secondary background, for the tiles and opinion cards.
class ReportGround : public QFrame {
  public:
    explicit ReportGround(int padding, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// One key figure: its title, its value and, when it has one, its change in the trend's colour.
class KPITile : public ReportGround {
  public:
    KPITile(const vel::KPI& kpi, QColor tint, QWidget* parent = nullptr);
    QLabel* value() const { return value_; }
    // Null without a delta.
    SymbolLabel* delta() const { return delta_; }

  private:
    QLabel* value_;
    SymbolLabel* delta_ = nullptr;
};

// A chart over category labels that turns them (level, slanted, upright) as its width asks, so that
// every label, the first and last too, shows whole; grows by what turned labels take below the plot.
class CategoryChartView : public QChartView {
  public:
    CategoryChartView(QChart* chart, QBarCategoryAxis* axis, QWidget* parent = nullptr);
    // The angle for `labels` in `font` over categories `categoryWidth` wide: 0, -45 or -90.
    static int labelsAngle(const QStringList& labels, const QFont& font, double categoryWidth);
    QBarCategoryAxis* axis() const { return axis_; }

    static constexpr int chartHeight = 220;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fitLabels();

    QBarCategoryAxis* axis_;
};

// One chart on Qt Charts: series in code-point order of their names coloured tint, orange, purple, green,
// blue, pink; grouped bars (each series' last bar opaque, the others at 0.75 under emphasizesLast) or lines
// with points. 220 points high, and taller by what turned labels take.
class ChartCard : public QFrame {
  public:
    // `tables`: the report's, whose order the series follow (vel::seriesOrder).
    ChartCard(const vel::ChartSpec& chart, QColor tint, const std::vector<vel::TableSpec>& tables = {},
              QWidget* parent = nullptr);
    static QColor seriesColor(size_t index, const QColor& tint);
};

// One table with its flagged rows: an extra note cell in orange on an orange ground.
class TableCard : public QFrame {
  public:
    TableCard(const vel::TableSpec& table, QColor tint, QWidget* parent = nullptr);
    // The cell text as stored, in the callout style with figures lined up.
    static QLabel* cellText(const std::string& cell);
};

// One engine's reading: header with the engine and a spinner until done, the text with the first
// occurrence of each unverified number marked, and the footer once done.
class OpinionCard : public ReportGround {
  public:
    OpinionCard(const vel::Opinion& opinion, QColor tint, QWidget* parent = nullptr);
    // `stepRunning`: whether the step asking for the opinions still runs; once it has ended (a failed
    // model), an unfinished opinion stops spinning.
    // `retry`: once the step failed, the bar's button that asks again, with its particle.
    void setOpinion(const vel::Opinion& opinion, bool stepRunning = true,
                    const std::optional<std::string>& retry = std::nullopt);
    QLabel* body() const { return body_; }
    Spinner* spinner() const { return spinner_; }
    SymbolLabel* footer() const { return footer_; }

  private:
    QColor tint_;
    QLabel* title_;
    Spinner* spinner_;
    QLabel* body_;
    SymbolLabel* footer_;
    vel::Opinion shown_;
    std::optional<std::string> shownRetry_;
    bool shownRunning_ = true;
    bool drawn_ = false;
};

// The body as rich text: escaped, line breaks kept, the given byte ranges orange and underlined.
QString markedOpinionText(const std::string& body, const std::vector<std::string>& unverified);

} // namespace dravik
