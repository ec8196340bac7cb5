#include "Dravik/UI/Components/LineSpinner.h"

#include <QEvent>
#include <QFontMetrics>
#include <algorithm>

#include "Dravik/UI/Visual/Spinner.h"

namespace dravik {

namespace {

// The wheel fills most of the line, as a small spinner beside text does.
int spinnerSize(int lineHeight) {
    return std::max(8, lineHeight * 4 / 5);
}

} // namespace

LineSpinner::LineSpinner(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    spinner_ = new Spinner(spinnerSize(lineHeight()), this);
    setFixedHeight(lineHeight());
    placeSpinner();
}

int LineSpinner::lineHeight() const {
    return QFontMetrics(font()).height();
}

QSize LineSpinner::sizeHint() const {
    return {spinner_ ? spinner_->width() : 0, lineHeight()};
}

void LineSpinner::placeSpinner() {
    if (!spinner_) return;
    spinner_->move(0, (height() - spinner_->height()) / 2);
}

void LineSpinner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    // The spinner's size is fixed when it is made: a new font makes a new one.
    const bool visible = spinner_->isVisibleTo(this);
    delete spinner_;
    spinner_ = new Spinner(spinnerSize(lineHeight()), this);
    spinner_->setVisible(visible);
    setFixedHeight(lineHeight());
    placeSpinner();
    updateGeometry();
}

void LineSpinner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSpinner();
}

} // namespace dravik
