/*
 * Draws the row of steps and keeps it in line with the run. StepBar creates one StepMarkView and
 * one title per step, then recomputes them all in refresh whenever the run's status, current step
 * or awaited value changes. What a step's mark is comes from stepMark; StepMarkView only turns
 * that mark into a fill, a symbol, a number or a spinner.
 */
#include "Dravik/UI/Demo/StepBar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

StepMarkView::StepMarkView(int number, QColor tint, QWidget* parent)
    : QWidget(parent), number_(number), tint_(tint), spinner_(new Spinner(14, this)) {
    setFixedSize(diameter, diameter);
    spinner_->setColor(Qt::white);
    // Centres the spinner in the circle: (26 - 14) / 2 puts it 6 pixels from the left and the top.
    spinner_->move((diameter - 14) / 2, (diameter - 14) / 2);
    spinner_->hide();
}

void StepMarkView::setMark(StepMark mark) {
    // Returns early only when the spinner agrees with the mark too. isHidden reads the widget's
    // own flag, so the test also holds before the window is shown, when isVisible would be false.
    if (mark_ == mark && spinner_->isHidden() == (mark != StepMark::running)) return;
    mark_ = mark;
    spinner_->setVisible(mark == StepMark::running);
    SymbolIcon::markSymbol(this, symbol());
    update();
}

QColor StepMarkView::fill() const {
    switch (mark_) {
    case StepMark::next: {
        // The next step has the same tint as a running one, only slightly see-through.
        QColor color = tint_;
        color.setAlphaF(0.85f);
        return color;
    }
    case StepMark::waiting: {
        QColor color = Theme::secondaryLabel();
        color.setAlphaF(0.18f);
        return color;
    }
    case StepMark::running:
    case StepMark::awaiting:
        return tint_;
    case StepMark::done:
        return Theme::color(SystemColor::green);
    case StepMark::failed:
        return Theme::color(SystemColor::red);
    }
    // Each mark has returned above; this serves a value outside the enumeration.
    return tint_;
}

std::string StepMarkView::symbol() const {
    if (mark_ == StepMark::done) return "checkmark";
    if (mark_ == StepMark::failed) return "exclamationmark";
    // Nothing works on it meanwhile: no spinner.
    if (mark_ == StepMark::awaiting) return "hand.raised";
    return {};
}

bool StepMarkView::showsSpinner() const {
    return !spinner_->isHidden();
}

void StepMarkView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill());
    painter.drawEllipse(rect());
    // Only the circle is painted for a running step: the spinner is a child widget and draws
    // itself on top, in place of the number.
    if (mark_ == StepMark::running) return;
    if (auto name = symbol(); !name.empty()) {
        constexpr int size = 12;
        // Rendered at the screen's pixel ratio and drawn into 12 by 12 logical pixels, so the
        // symbol stays sharp on dense displays.
        auto pixmap = SymbolIcon::pixmap(name, size, Qt::white, devicePixelRatioF());
        painter.drawPixmap(QRect((width() - size) / 2, (height() - size) / 2, size, size), pixmap);
        return;
    }
    painter.setFont(Theme::font(TextStyle::caption, QFont::Bold));
    // A waiting step's fill is too faint (0.18) for white digits, so its number is grey.
    painter.setPen(mark_ == StepMark::waiting ? Theme::secondaryLabel() : QColor(Qt::white));
    painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
}

StepBar::StepBar(std::shared_ptr<vel::RunState> state, QColor tint, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), tint_(tint) {
    setObjectName("stepBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 12);
    row->setSpacing(8);
    const auto& steps = state_->scenario.steps;
    for (size_t i = 0; i < steps.size(); ++i) {
        auto* item = new QHBoxLayout;
        item->setSpacing(8);
        auto* mark = new StepMarkView(static_cast<int>(i) + 1, tint_, this);
        auto* title =
            textLabel(qtext(steps[i].title), TextStyle::callout, Theme::label(), QFont::Normal, this);
        item->addWidget(mark, 0, Qt::AlignVCenter);
        item->addWidget(title, 0, Qt::AlignVCenter);
        row->addLayout(item);
        marks_.push_back(mark);
        titles_.push_back(title);
        // Connectors stand between steps only: four steps get three, a single step none.
        if (i + 1 < steps.size()) {
            auto* connector = new QFrame(this);
            connector->setFrameShape(QFrame::NoFrame);
            connector->setFixedHeight(1);
            connector->setMaximumWidth(connectorWidth);
            connector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            connector->setAutoFillBackground(true);
            QPalette palette = connector->palette();
            palette.setColor(QPalette::Window, Theme::separator());
            connector->setPalette(palette);
            row->addWidget(connector, 1, Qt::AlignVCenter);
            ++connectors_;
        }
    }
    // With a stretch of 100 against 1 for each connector, the spare width gathers at the right end
    // and the steps stay on the left.
    row->addStretch(100);
    refresh();
    // A step's mark can depend on more than one of these values, so each of them redraws the whole
    // bar.
    keepWhileAlive(this, state_->status().subscribe([this](const auto&) { refresh(); }));
    keepWhileAlive(this, state_->current().subscribe([this](const auto&) { refresh(); }));
    keepWhileAlive(this, state_->awaited().subscribe([this](const auto&) { refresh(); }));
}

// Works from the state alone and keeps nothing from earlier calls, so it may run several times for
// one change.
void StepBar::refresh() {
    const int current = state_->current().get();
    for (int i = 0; i < stepCount(); ++i) {
        const StepMark mark = stepMark(*state_, i);
        marks_[i]->setMark(mark);
        QLabel* title = titles_[i];
        // Bold follows the current step's index, apart from its mark; an index outside the steps
        // leaves every title at normal weight.
        title->setFont(Theme::font(TextStyle::callout, i == current ? QFont::DemiBold : QFont::Normal));
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText,
                         mark == StepMark::waiting ? Theme::secondaryLabel() : Theme::label());
        title->setPalette(palette);
    }
}

} // namespace dravik
