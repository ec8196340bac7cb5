/*
 * Shows a spinner beside a title and a detail text and paints a tinted rounded panel behind them.
 * The constructor builds the labels empty and hands the texts to setContent, which later updates
 * use too. The labels themselves hold the texts, and title() and detail() read them back from
 * there.
 */
#include "Dravik/UI/Components/WritingCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Dravik/Model/Components/ScreenKitRules.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

WritingCard::WritingCard(const QString& engine, const QString& task, const QString& detail, QColor tint,
                         QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)) {
    setObjectName("writingCard");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(spacing);
    spinner_ = new Spinner(spinnerSize, this);
    spinner_->setColor(tint_);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = textLabel({}, TextStyle::title3, Theme::label(), QFont::DemiBold, this);
    title_->setObjectName("writingTitle");
    title_->setWordWrap(true);
    detail_ = textLabel({}, TextStyle::body, Theme::secondaryLabel(), QFont::Normal, this);
    detail_->setObjectName("writingDetail");
    detail_->setWordWrap(true);
    column->addWidget(title_);
    column->addWidget(detail_);
    // The stretch of 1 gives the text column the width that the spinner, at stretch 0, leaves
    // over.
    row->addLayout(column, 1);
    // Must come last, since setContent writes to labels that have to exist by now.
    setContent(engine, task, detail);
}

void WritingCard::setContent(const QString& engine, const QString& task, const QString& detail) {
    title_->setText(QString::fromStdString(writingTitle(engine.toStdString(), task.toStdString())));
    detail_->setText(detail);
}

QString WritingCard::title() const {
    return title_->text();
}

QString WritingCard::detail() const {
    return detail_->text();
}

// The card paints before its children, so the spinner and the labels lie on top of the fill.
void WritingCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1-point outline lies inside the shape's edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    // The alpha is set on a copy, so tint_ stays as given for the outline and the next paint.
    QColor fill = tint_;
    fill.setAlphaF(0.08f);
    painter.fillPath(path, fill);
    QColor line = tint_;
    line.setAlphaF(0.25f);
    painter.setPen(QPen(line, 1));
    // The painter still has its default empty brush, so this strokes the outline and leaves the
    // fill at 8 %.
    painter.drawPath(path);
}

} // namespace dravik
