/*
 * Shows a live transcript as a scrolling column of speaker bubbles, finished lines first and
 * pending texts after them. The setters store their value and call refresh, which matches the
 * wanted rows with the existing widgets by key, reuses those it finds and moves only what follows
 * the first difference. Each row wraps and measures its own text, reports the height through
 * heightForWidth and paints label, bubble and text itself. A changed transcript also scrolls to
 * the end once the view has been shown.
 */
#include "Dravik/UI/Components/TranscriptBubbles.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// Measuring and painting both take their font here; with two different fonts the lines would not
// fit the bubble.
QFont bubbleFont() {
    QFont font = Theme::font(TextStyle::body);
    font.setPixelSize(TranscriptBubbleRow::textSize);
    return font;
}

QFont speakerFont() {
    return Theme::font(TextStyle::caption, QFont::DemiBold);
}

// Lays `layout` out in lines at most `width` wide, breaking between words where it can; returns the
// widest line and the height.
QSizeF layOut(QTextLayout& layout, double width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double height = 0;
    double widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width comes first: a line's height and natural width are known only once it has been
        // filled.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {std::ceil(widest), std::ceil(height)};
}

// The text's share of a row, after the gap kept free at one side and the bubble's padding. At
// least 1, so a very narrow row still gives a usable line width.
double textWidthFor(int rowWidth) {
    return std::max(1, rowWidth - TranscriptBubbleRow::sideGap - 2 * TranscriptBubbleRow::horizontalPadding);
}

QColor faint(QColor color) {
    // Scales the colour's own alpha: 0.5 becomes 0.06.
    color.setAlphaF(0.12f * color.alphaF());
    return color;
}

} // namespace

TranscriptBubbleRow::TranscriptBubbleRow(QWidget* parent) : QWidget(parent) {
    // Not Fixed: a fixed height would be capped at the size hint's, not the wrapped text's.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag the layout would not ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TranscriptBubbleRow::setLook(QString text, QString label, bool onRight, bool isFinal, QColor tint) {
    const bool sameText = text == text_ && label == label_;
    if (sameText && onRight == onRight_ && isFinal == final_ && tint == tint_) return;
    // Taken before text_ changes, to compare with the new height below. -1 stands for a row
    // without a width yet, which asks for a layout whenever its text or label changes.
    const int before = width() > 0 ? heightForWidth(width()) : -1;
    // Only the text invalidates the measurements; side, colours and the one-line label do not
    // affect them.
    if (text != text_) {
        measuredWidth_ = -1;
        naturalWidth_ = -1;
    }
    text_ = std::move(text);
    label_ = std::move(label);
    onRight_ = onRight;
    final_ = isFinal;
    tint_ = std::move(tint);
    setProperty("text", text_);
    // A partial text grows word by word: the column is laid out again only when the row's height changes.
    if (!sameText && (before < 0 || heightForWidth(width()) != before)) updateGeometry();
    // Needed even when the height is unchanged, since the words, side or colours differ.
    update();
}

QColor TranscriptBubbleRow::labelColor() const {
    return onRight_ ? Theme::secondaryLabel() : tint_;
}

QColor TranscriptBubbleRow::textColor() const {
    return final_ ? Theme::label() : Theme::secondaryLabel();
}

QColor TranscriptBubbleRow::bubbleColor() const {
    return faint(onRight_ ? Theme::secondaryLabel() : tint_);
}

int TranscriptBubbleRow::labelHeight() const {
    return QFontMetrics(speakerFont()).height();
}

// Remembers the size for one width at a time, as layouts ask for it repeatedly. setLook resets
// measuredWidth_ to -1 to force a new measurement.
QSizeF TranscriptBubbleRow::measuredText(int width) const {
    if (width != measuredWidth_) {
        QTextLayout layout(text_, bubbleFont());
        measured_ = layOut(layout, textWidthFor(width));
        measuredWidth_ = width;
    }
    return measured_;
}

// Both the reported height and the painting use this rectangle, so they agree. On the right the
// bubble ends at the row's edge: 174 wide in a row of 400, it starts at 226.
QRectF TranscriptBubbleRow::bubbleRect(int width) const {
    const QSizeF text = measuredText(width);
    const QSizeF bubble(text.width() + 2 * horizontalPadding, text.height() + 2 * verticalPadding);
    const double x = onRight_ ? width - bubble.width() : 0;
    return {QPointF(x, labelHeight() + labelSpacing), bubble};
}

int TranscriptBubbleRow::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(bubbleRect(width).bottom()));
}

QSize TranscriptBubbleRow::sizeHint() const {
    // As wide as the text on one line; as high as the text wrapped at the row's width.
    if (naturalWidth_ < 0) naturalWidth_ = std::ceil(QFontMetricsF(bubbleFont()).horizontalAdvance(text_));
    // Adds back just what textWidthFor takes off, so at this width the text fits on one line.
    const int width = static_cast<int>(naturalWidth_) + 2 * horizontalPadding + sideGap;
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize TranscriptBubbleRow::minimumSizeHint() const {
    // One line of text: the real height comes from heightForWidth, and a minimum measured at a narrow
    // width would hold the whole column that tall.
    const int oneLine = QFontMetrics(bubbleFont()).height() + 2 * verticalPadding;
    // The extra 1 leaves textWidthFor its smallest width.
    return {sideGap + 2 * horizontalPadding + 1, labelHeight() + labelSpacing + oneLine};
}

void TranscriptBubbleRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bubble = bubbleRect(width());

    painter.setFont(speakerFont());
    painter.setPen(labelColor());
    const QRectF labelArea(0, 0, width(), labelHeight());
    // The label may use the whole row, not just the bubble's width, and is cut with an ellipsis
    // beyond that.
    painter.drawText(labelArea,
                     (onRight_ ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(speakerFont()).elidedText(label_, Qt::ElideRight, width()));

    QPainterPath shape;
    shape.addRoundedRect(bubble, cornerRadius, cornerRadius);
    painter.fillPath(shape, bubbleColor());
    if (!final_) {
        // The border lies inside the bubble's edge.
        QPainterPath border;
        // Half the pen's width inwards on each side, with the radius reduced to match, so the
        // corners stay parallel.
        border.addRoundedRect(bubble.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
        QPen pen(Theme::secondaryLabel(), 1);
        // Dash lengths count in pen widths, which are pixels here because the pen is 1 wide.
        pen.setDashPattern({dash, dashGap});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(border);
    }

    // The cache holds only the size, so the lines are laid out again, with the same font and width
    // as in measuredText.
    QTextLayout layout(text_, bubbleFont());
    layOut(layout, textWidthFor(width()));
    painter.setPen(textColor());
    layout.draw(&painter, bubble.topLeft() + QPointF(horizontalPadding, verticalPadding));
}

TranscriptBubbles::TranscriptBubbles(quarn::LiveTranscript transcript, std::map<int, std::string> labels,
                                     QColor tint, bool mono, QWidget* parent)
    : QScrollArea(parent), transcript_(std::move(transcript)), labels_(std::move(labels)),
      tint_(std::move(tint)), mono_(mono) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(margin, margin, margin, margin);
    column_->setSpacing(rowSpacing);
    endMarker_ = new QWidget(content_);
    endMarker_->setObjectName("end");
    endMarker_->setFixedHeight(1);
    // The marker and the stretch stay the last two items of the column; refresh counts on that.
    // The stretch keeps a short transcript at the top.
    column_->addWidget(endMarker_);
    column_->addStretch(1);
    setWidget(content_);

    scroll_ = new QPropertyAnimation(verticalScrollBar(), "value", this);
    scroll_->setDuration(scrollMilliseconds);
    scroll_->setEasingCurve(QEasingCurve::OutCubic);
    // The rows of a change are laid out after it: the end moves while the scroll runs.
    QObject::connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        // Only a running scroll is given the new end; otherwise a layout change would leave the
        // reader's position alone.
        if (scroll_->state() == QAbstractAnimation::Running) scroll_->setEndValue(maximum);
    });
    // Needs content_ and column_, which it fills.
    refresh();
}

void TranscriptBubbles::setTranscript(quarn::LiveTranscript transcript) {
    // An equal transcript must not start the scroll again.
    if (transcript == transcript_) return;
    transcript_ = std::move(transcript);
    refresh();
    if (appeared_) scrollToEnd();
}

void TranscriptBubbles::setLabels(std::map<int, std::string> labels) {
    labels_ = std::move(labels);
    refresh();
}

void TranscriptBubbles::setTint(QColor tint) {
    tint_ = std::move(tint);
    refresh();
}

void TranscriptBubbles::setMono(bool mono) {
    mono_ = mono;
    refresh();
}

std::vector<TranscriptBubbleRow*> TranscriptBubbles::rows() const {
    std::vector<TranscriptBubbleRow*> rows;
    rows.reserve(order_.size());
    for (const auto& key : order_)
        rows.push_back(rows_.at(key));
    return rows;
}

void TranscriptBubbles::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    appeared_ = true;
}

void TranscriptBubbles::refresh() {
    struct Wanted {
        RowKey key;
        int channel;
        const std::string* text;
        bool isFinal;
    };
    std::vector<Wanted> wanted;
    wanted.reserve(transcript_.lines.size() + transcript_.appeared.size());
    // The flag in the key keeps a finished line with id "1" apart from the pending text of channel
    // 1. A text that becomes final therefore gets another row.
    for (const auto& line : transcript_.lines)
        wanted.push_back({{true, line.id}, line.channel, &line.text, true});
    // Held in a local because `wanted` points at its strings until the rows are updated.
    const auto pending = transcript_.pending();
    for (const auto& [channel, text] : pending)
        wanted.push_back({{false, std::to_string(channel)}, channel, &text, false});

    std::map<RowKey, TranscriptBubbleRow*> kept;
    std::vector<RowKey> order;
    order.reserve(wanted.size());
    for (const auto& row : wanted) {
        // A new key starts as null, so a set pointer means the key was already handled in this
        // pass.
        TranscriptBubbleRow*& widget = kept[row.key];
        // A repeated line id keeps its first row.
        if (widget) continue;
        if (auto found = rows_.find(row.key); found != rows_.end()) {
            widget = found->second;
            // Taken out of rows_, so that what remains there after the loop is no longer wanted
            // and gets deleted.
            rows_.erase(found);
        } else {
            widget = new TranscriptBubbleRow(content_);
        }
        auto label = labels_.find(row.channel);
        // A channel without a label gets an empty one. Channel 1 stands on the right unless mono_
        // is set.
        widget->setLook(QString::fromStdString(*row.text),
                        label == labels_.end() ? QString() : QString::fromStdString(label->second),
                        row.channel == 1 && !mono_, row.isFinal, tint_);
        order.push_back(row.key);
    }
    for (auto& [key, widget] : rows_)
        delete widget;
    // Must come before the column is filled, which looks the widgets up in rows_.
    rows_ = std::move(kept);

    // Only the rows after the longest unchanged beginning move in the column.
    size_t same = 0;
    while (same < order.size() && same < order_.size() && order[same] == order_[same])
        ++same;
    if (same != order.size() || same != order_.size()) {
        // Deleted rows have already left the layout. This takes out the layout items of the others
        // after the common beginning, not their widgets, and stops at the marker and the stretch.
        // Going from A, B, P to A, B, C, P, `same` is 2: five items shrink to four, then C goes in
        // at 2 and P at 3.
        while (column_->count() > static_cast<int>(same) + 2)
            delete column_->takeAt(static_cast<int>(same));
        for (size_t index = same; index < order.size(); ++index) {
            TranscriptBubbleRow* widget = rows_.at(order[index]);
            column_->insertWidget(static_cast<int>(index), widget);
            // A child created after its parent was shown stays hidden until told otherwise.
            widget->show();
        }
    }
    order_ = std::move(order);
}

void TranscriptBubbles::scrollToEnd() {
    scroll_->stop();
    // Starts from where the bar is now, so a change during a scroll carries on without a jump. The
    // maximum may still be the old one; the rangeChanged handler corrects the end.
    scroll_->setStartValue(verticalScrollBar()->value());
    scroll_->setEndValue(verticalScrollBar()->maximum());
    scroll_->start();
}

} // namespace dravik
