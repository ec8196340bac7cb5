#include "Dravik/UI/Screens/ReportCards.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPainterPath>
#include <QScatterSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <cstdlib>
#include <optional>
#include <vector>

#include "Dravik/Model/Screens/ReportLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

const QColor reportOrange(255, 149, 0);

QColor reportToneColor(TrendLook::Tone tone) {
    switch (tone) {
    case TrendLook::Tone::good:
        return QColor(52, 199, 89);
    case TrendLook::Tone::bad:
        return QColor(255, 59, 48);
    case TrendLook::Tone::neutral:
        return Theme::secondaryLabel();
    }
    return Theme::secondaryLabel();
}

QVBoxLayout* reportCardColumn(QFrame* frame, int padding, int spacing) {
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    return column;
}

// The lowest and highest of the values the chart draws (each series up to the count of labels).
std::optional<std::pair<double, double>> valueSpan(const vel::ChartSpec& chart,
                                                   const std::vector<std::string>& names) {
    std::optional<std::pair<double, double>> span;
    for (const auto& name : names) {
        const auto& values = chart.series.at(name);
        const size_t pairs = std::min(values.size(), chart.labels.size());
        for (size_t position = 0; position < pairs; ++position) {
            const double value = values[position];
            if (!std::isfinite(value)) continue;
            if (!span) span = std::pair{value, value};
            span->first = std::min(span->first, value);
            span->second = std::max(span->second, value);
        }
    }
    return span;
}

} // namespace

ReportGround::ReportGround(int padding, QWidget* parent) : QFrame(parent) {
    setContentsMargins(0, 0, 0, 0);
    (void)padding;
}

void ReportGround::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, Theme::secondaryBackground());
}

KPITile::KPITile(const vel::KPI& kpi, QColor, QWidget* parent) : ReportGround(14, parent) {
    auto* column = reportCardColumn(this, 14, 4);
    column->addWidget(textLabel(qtext(kpi.title), TextStyle::callout, Theme::secondaryLabel()));
    QFont valueFont = Theme::font(TextStyle::title, QFont::Bold);
    valueFont.setPixelSize(26);
    value_ = textLabel(qtext(kpi.value), valueFont, Theme::label());
    value_->setMinimumWidth(0);
    // A menu's name ("아이스 아메리카노") is wider than a narrow tile: it takes a second line, never cut.
    value_->setWordWrap(true);
    column->addWidget(value_);
    if (kpi.delta) {
        auto look = trendLook(kpi);
        QColor color = reportToneColor(look.tone);
        delta_ = new SymbolLabel(qtext(*kpi.delta), look.symbol,
                                 Theme::font(TextStyle::callout, QFont::DemiBold), color, color);
        column->addWidget(delta_);
    }
    column->addStretch(1);
}

int CategoryChartView::labelsAngle(const QStringList& labels, const QFont& font, double categoryWidth) {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const auto& label : labels)
        widest = std::max(widest, metrics.horizontalAdvance(label));
    // The axis hides an end label whose turned box is wider than its category: each angle is taken only
    // when every label's box fits, with room for the axis' padding.
    const double padding = 8;
    if (widest + padding <= categoryWidth) return 0;
    if ((widest + metrics.height()) * std::sqrt(0.5) + padding <= categoryWidth) return -45;
    return -90;
}

CategoryChartView::CategoryChartView(QChart* chart, QBarCategoryAxis* axis, QWidget* parent)
    : QChartView(chart, parent), axis_(axis) {
    setFixedHeight(chartHeight);
}

void CategoryChartView::resizeEvent(QResizeEvent* event) {
    QChartView::resizeEvent(event);
    fitLabels();
}

void CategoryChartView::fitLabels() {
    const QStringList labels = axis_->categories();
    if (labels.isEmpty() || width() <= 0) return;
    // The plot is the view less the value axis' labels at the left; before the first layout, a guess.
    const QRectF plot = chart()->plotArea();
    const double plotWidth = plot.width() > 0 && plot.width() < width() ? plot.width() : width() - 56.0;
    const int angle = labelsAngle(labels, axis_->labelsFont(), plotWidth / labels.size());
    if (angle != static_cast<int>(axis_->labelsAngle())) axis_->setLabelsAngle(angle);
    // Labels standing upright take the height of the longest; the plot keeps its own.
    int extra = 0;
    if (angle != 0) {
        const QFontMetrics metrics(axis_->labelsFont());
        int widest = 0;
        for (const auto& label : labels)
            widest = std::max(widest, metrics.horizontalAdvance(label));
        extra = static_cast<int>(angle == -90 ? widest : widest * std::sqrt(0.5)) - metrics.height();
    }
    const int height = chartHeight + std::max(0, extra);
    // On the next turn: a size set inside the resize it answers would not reach the chart.
    if (this->height() != height)
        QTimer::singleShot(0, this, [this, height] {
            if (this->height() != height) setFixedHeight(height);
        });
}

QColor ChartCard::seriesColor(size_t index, const QColor& tint) {
    static const QColor rest[] = {QColor(255, 149, 0), QColor(175, 82, 222), QColor(52, 199, 89),
                                  QColor(0, 122, 255), QColor(255, 45, 85)};
    if (index == 0) return tint;
    // The other series take the palette's colours that a reader can tell from the tint (the café's orange
    // tint and the palette's orange read as one series).
    auto hueDistance = [](const QColor& one, const QColor& other) {
        if (one.hslHue() < 0 || other.hslHue() < 0) return 360;
        int distance = std::abs(one.hslHue() - other.hslHue());
        return std::min(distance, 360 - distance);
    };
    std::vector<QColor> usable;
    for (const auto& color : rest) {
        if (hueDistance(color, tint) >= 40) usable.push_back(color);
    }
    if (index - 1 < usable.size()) return usable[index - 1];
    // More series than the palette holds: each further one takes, of a wheel of hues at three
    // lightnesses, the colour farthest from every colour already taken, so that no two series share one
    // (the class whose attendance falls must not draw its line in another class's colour).
    auto distance = [](const QColor& one, const QColor& other) {
        const int red = one.red() - other.red(), green = one.green() - other.green(),
                  blue = one.blue() - other.blue();
        return red * red + green * green + blue * blue;
    };
    std::vector<QColor> taken{tint};
    taken.insert(taken.end(), usable.begin(), usable.end());
    while (taken.size() <= index) {
        QColor best;
        int bestDistance = -1;
        for (int lightness : {120, 80, 160}) {
            for (int hue = 0; hue < 360; hue += 15) {
                const QColor candidate = QColor::fromHsl(hue, 200, lightness);
                int nearest = std::numeric_limits<int>::max();
                for (const auto& color : taken)
                    nearest = std::min(nearest, distance(candidate, color));
                if (nearest > bestDistance) {
                    bestDistance = nearest;
                    best = candidate;
                }
            }
        }
        taken.push_back(best);
    }
    return taken[index];
}

ChartCard::ChartCard(const vel::ChartSpec& chart, QColor tint, const std::vector<vel::TableSpec>& tables,
                     QWidget* parent)
    : QFrame(parent) {
    setObjectName("chartCard");
    setStyleSheet(QString("QFrame#chartCard { background: %1; border-radius: 14px; }")
                      .arg(Theme::secondaryBackground().name(QColor::HexArgb)));
    auto* column = reportCardColumn(this, 16, 8);
    column->addWidget(textLabel(qtext(chart.title), TextStyle::headline, Theme::label(), QFont::DemiBold));

    auto* plot = new QChart;
    plot->setBackgroundVisible(false);
    plot->setMargins(QMargins(0, 0, 0, 0));
    auto names = chartSeriesOrder(chart, tables);
    QStringList categories;
    for (const auto& label : chart.labels)
        categories << qtext(label);
    // The chart's own labels along the bottom, for lines too (a point's x is its label's index); default axes
    // would number the bars from 1 and the line's points from 0.0.
    auto* axisX = new QBarCategoryAxis;
    axisX->append(categories);
    const QFont labelFont = Theme::font(TextStyle::caption2);
    axisX->setLabelsFont(labelFont);
    // Labels stay whole ("12월", never "1…"); the view turns them as its width asks.
    axisX->setTruncateLabels(false);
    auto* axisY = new QValueAxis;
    axisY->setLabelsFont(Theme::font(TextStyle::caption2));
    axisY->setLabelFormat("%g");
    if (chart.kind == vel::ChartSpec::Kind::bar) {
        auto* bars = new QBarSeries;
        for (size_t index = 0; index < names.size(); ++index) {
            const auto& values = chart.series.at(names[index]);
            auto* set = new QBarSet(qtext(names[index]));
            QColor full = seriesColor(index, tint);
            QColor faint = full;
            if (chart.emphasizesLast) faint.setAlphaF(0.75);
            set->setColor(faint);
            set->setBorderColor(Qt::transparent);
            set->setSelectedColor(full);
            size_t pairs = std::min(values.size(), chart.labels.size());
            for (size_t position = 0; position < pairs; ++position)
                *set << values[position];
            // The last bar of the series keeps full strength; a series longer than the labels has none.
            if (chart.emphasizesLast && pairs > 0 && pairs == values.size())
                set->selectBar(static_cast<int>(pairs - 1));
            bars->append(set);
        }
        plot->addSeries(bars);
        plot->addAxis(axisX, Qt::AlignBottom);
        plot->addAxis(axisY, Qt::AlignLeft);
        bars->attachAxis(axisX);
        bars->attachAxis(axisY);
    } else {
        plot->addAxis(axisX, Qt::AlignBottom);
        plot->addAxis(axisY, Qt::AlignLeft);
        for (size_t index = 0; index < names.size(); ++index) {
            const auto& values = chart.series.at(names[index]);
            auto* line = new QLineSeries;
            line->setName(qtext(names[index]));
            line->setColor(seriesColor(index, tint));
            auto* points = new QScatterSeries;
            points->setColor(seriesColor(index, tint));
            points->setMarkerSize(7);
            size_t pairs = std::min(values.size(), chart.labels.size());
            for (size_t position = 0; position < pairs; ++position) {
                line->append(static_cast<double>(position), values[position]);
                points->append(static_cast<double>(position), values[position]);
            }
            plot->addSeries(line);
            plot->addSeries(points);
            for (QAbstractSeries* series :
                 {static_cast<QAbstractSeries*>(line), static_cast<QAbstractSeries*>(points)}) {
                series->attachAxis(axisX);
                series->attachAxis(axisY);
            }
            // The dots belong to their line: one legend entry, the line's.
            for (QLegendMarker* marker : plot->legend()->markers(points))
                marker->setVisible(false);
        }
    }
    // The range holds every series' values (the axis alone keeps one series' span, and the other lines
    // would run out of the plot); bars stand on zero. Then round ticks, with room above the highest value
    // so its point is not cut at the top edge.
    if (auto span = valueSpan(chart, names)) {
        double low = span->first;
        double high = span->second;
        if (chart.kind == vel::ChartSpec::Kind::bar) low = std::min(low, 0.0);
        if (high - low < 1e-9) {
            low -= 1;
            high += 1;
        }
        axisY->setRange(low, high);
    }
    axisY->applyNiceNumbers();
    auto* view = new CategoryChartView(plot, axisX);
    view->setRenderHint(QPainter::Antialiasing);
    view->setStyleSheet("background: transparent;");
    column->addWidget(view);
}

QLabel* TableCard::cellText(const std::string& cell) {
    return textLabel(qtext(cell), TextStyle::callout, Theme::label());
}

TableCard::TableCard(const vel::TableSpec& table, QColor, QWidget* parent) : QFrame(parent) {
    setObjectName("tableCard");
    setStyleSheet(QString("QFrame#tableCard { background: %1; border-radius: 14px; }")
                      .arg(Theme::secondaryBackground().name(QColor::HexArgb)));
    auto* column = reportCardColumn(this, 16, 8);
    column->addWidget(textLabel(qtext(table.title), TextStyle::headline, Theme::label(), QFont::DemiBold));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    for (size_t index = 0; index < table.columns.size(); ++index)
        grid->addWidget(textLabel(qtext(table.columns[index]), TextStyle::caption, Theme::secondaryLabel(),
                                  QFont::DemiBold),
                        0, static_cast<int>(index));
    QColor flaggedGround = reportOrange;
    flaggedGround.setAlphaF(0.08);
    for (size_t row = 0; row < table.rows.size(); ++row) {
        auto flag = table.flagged.find(static_cast<int64_t>(row));
        const auto& cells = table.rows[row];
        for (size_t cell = 0; cell < cells.size(); ++cell) {
            auto* label = cellText(cells[cell]);
            if (flag != table.flagged.end()) {
                label->setAutoFillBackground(true);
                QPalette palette = label->palette();
                palette.setColor(QPalette::Window, flaggedGround);
                label->setPalette(palette);
            }
            grid->addWidget(label, static_cast<int>(row + 1), static_cast<int>(cell));
        }
        if (flag != table.flagged.end()) {
            auto* note = textLabel(qtext(flag->second), TextStyle::caption, reportOrange);
            grid->addWidget(note, static_cast<int>(row + 1), static_cast<int>(cells.size()));
        }
    }
    column->addLayout(grid);
}

QString markedOpinionText(const std::string& body, const std::vector<std::string>& unverified) {
    auto ranges = unverifiedRanges(body, unverified);
    std::sort(ranges.begin(), ranges.end());
    QString html;
    size_t at = 0;
    auto plain = [](const std::string& part) {
        return QString::fromStdString(part).toHtmlEscaped().replace("\n", "<br>");
    };
    for (const auto& [begin, end] : ranges) {
        if (begin < at) continue;
        html += plain(body.substr(at, begin - at));
        html += "<span style=\"color:#ff9500; text-decoration:underline;\">" +
                plain(body.substr(begin, end - begin)) + "</span>";
        at = end;
    }
    html += plain(body.substr(at));
    return html;
}

OpinionCard::OpinionCard(const vel::Opinion& opinion, QColor tint, QWidget* parent)
    : ReportGround(14, parent), tint_(std::move(tint)) {
    auto* column = reportCardColumn(this, 14, 8);
    auto* header = new QHBoxLayout;
    auto symbol = engineSymbolName(opinion.engine);
    auto* icon = new QLabel;
    icon->setPixmap(SymbolIcon::pixmap(symbol, 18, tint_));
    SymbolIcon::markSymbol(icon, symbol);
    header->addWidget(icon);
    title_ = textLabel(qtext(opinion.engine.title), TextStyle::headline, Theme::label(), QFont::DemiBold);
    header->addWidget(title_, 1);
    spinner_ = new Spinner(14);
    header->addWidget(spinner_);
    column->addLayout(header);
    body_ = new QLabel;
    body_->setTextFormat(Qt::RichText);
    body_->setWordWrap(true);
    body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = Theme::font(TextStyle::body);
    font.setPixelSize(16);
    body_->setFont(font);
    column->addWidget(body_);
    footer_ = new SymbolLabel(QString(), std::string("checkmark.seal"), Theme::font(TextStyle::caption),
                              QColor(52, 199, 89), QColor(52, 199, 89));
    column->addWidget(footer_);
    column->addStretch(1);
    setOpinion(opinion);
}

void OpinionCard::setOpinion(const vel::Opinion& opinion, bool stepRunning,
                             const std::optional<std::string>& retry) {
    if (drawn_ && opinion == shown_ && stepRunning == shownRunning_ && retry == shownRetry_) return;
    drawn_ = true;
    shown_ = opinion;
    shownRunning_ = stepRunning;
    shownRetry_ = retry;
    spinner_->setVisible(opinionSpins(opinion, stepRunning));
    body_->setText(markedOpinionText(opinionBody(opinion, stepRunning, retry),
                                     opinion.done ? opinion.unverified : std::vector<std::string>{}));
    // A whole opinion of a step that failed for another model stands as it is.
    body_->setProperty("finished", opinion.done);
    auto footer = opinionFooter(opinion);
    footer_->setVisible(footer.has_value());
    if (footer) {
        bool clean = opinion.unverified.empty();
        QColor color = clean ? QColor(52, 199, 89) : reportOrange;
        footer_->setText(qtext(*footer));
        footer_->setSymbol(std::string(clean ? "checkmark.seal" : "exclamationmark.triangle"));
        footer_->setColors(color, color);
    }
}

} // namespace dravik
