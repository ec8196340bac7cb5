/*
 * Shows the presenter's note for the step the run has reached, on a faint wash of the tint, with
 * the scenario's disclaimer, if it has one, and the run's alerts below. The constructor builds the
 * fixed labels once; refresh then reads the run state afresh whenever its status, current value or
 * alerts change, and rewrites the heading, the note and the alert rows. A blocked scenario keeps
 * its own note whatever the step.
 */
#include "Dravik/UI/Demo/NotesDrawer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Demo/ScreenCheck.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

NotesDrawer::NotesDrawer(vel::Scenario scenario, std::shared_ptr<vel::RunState> state, QColor tint, bool live,
                         QWidget* parent, std::optional<std::string> blocked)
    : QWidget(parent), scenario_(std::move(scenario)), blocked_(std::move(blocked)), state_(std::move(state)),
      tint_(tint), live_(live) {
    setObjectName("notesDrawer");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 12, 24, 12);
    row->setSpacing(12);
    auto* symbol = new QLabel(this);
    const int symbolSize = Theme::pixelSize(TextStyle::title3);
    symbol->setPixmap(SymbolIcon::pixmap("person.wave.2.fill", symbolSize, tint_, devicePixelRatioF()));
    SymbolIcon::markSymbol(symbol, "person.wave.2.fill");
    row->addWidget(symbol, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    // On the drawer's ground: the tint at 7 % over the window.
    QColor ground = tint_;
    // The same share as in paintEvent: the two have to change together, or the heading's colour is
    // fitted to a ground other than the one painted.
    ground.setAlphaF(0.07f);
    // The translucent tint is flattened onto a solid window colour, because readable is handed one
    // opaque ground to fit the text to.
    const auto mixed =
        ScreenCheck::over({ground.red(), ground.green(), ground.blue(), ground.alpha()}, {240, 240, 243});
    heading_ =
        textLabel({}, TextStyle::caption, Theme::readable(tint_, QColor(mixed.red, mixed.green, mixed.blue)),
                  QFont::DemiBold, this);
    column->addWidget(heading_);
    note_ = textLabel({}, TextStyle::title3, Theme::label(), QFont::Normal, this);
    note_->setWordWrap(true);
    note_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    column->addWidget(note_);
    if (scenario_.disclaimer) {
        disclaimer_ = textLabel(qtext(*scenario_.disclaimer), TextStyle::caption, Theme::secondaryLabel(),
                                QFont::Normal, this);
        disclaimer_->setWordWrap(true);
        column->addWidget(disclaimer_);
    }
    alerts_ = new QVBoxLayout;
    alerts_->setSpacing(3);
    column->addLayout(alerts_);
    row->addLayout(column, 1);

    // refresh writes to heading_, note_ and alerts_, so the first call has to wait until they
    // exist.
    refresh();
    keepWhileAlive(this, state_->status().subscribe([this](const auto&) { refresh(); }));
    keepWhileAlive(this, state_->current().subscribe([this](const auto&) { refresh(); }));
    keepWhileAlive(this, state_->presenterAlerts().subscribe([this](const auto&) { refresh(); }));
}

// Being blocked is checked before the step. With no step, or an index at or past the end, heading
// and note are cleared. The heading counts from 1, so index 0 reads "1." before the step's title.
void NotesDrawer::refresh() {
    auto k = notesStep(*state_);
    if (blocked_) {
        heading_->setText(QStringLiteral("발표자 노트"));
        note_->setText(qtext(BlockedLook::note(*blocked_)));
    } else if (!k || *k >= static_cast<int>(scenario_.steps.size())) {
        heading_->clear();
        note_->clear();
    } else {
        heading_->setText(
            QStringLiteral("발표자 노트 · %1. %2").arg(*k + 1).arg(qtext(scenario_.steps[*k].title)));
        note_->setText(qtext(noteText(scenario_, *k, live_)));
    }
    auto alerts = state_->presenterAlerts().get();
    // The alert rows are built again only when their number changes, so a mere change of step
    // leaves them standing.
    if (static_cast<int>(alerts.size()) == alertCount()) return;
    // A layout item does not own its widget, so both are deleted; otherwise the old label would
    // stay behind as a child of the drawer.
    while (auto* item = alerts_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor orange = Theme::color(SystemColor::orange);
    for (const auto& text : alerts)
        alerts_->addWidget(new SymbolLabel(qtext(text), "exclamationmark.triangle",
                                           Theme::font(TextStyle::caption), orange, orange, this));
}

int NotesDrawer::alertCount() const {
    return alerts_->count();
}

// The index must lie between 0 and alertCount() - 1: itemAt returns null outside that range, and
// its result is used at once.
QString NotesDrawer::alertText(int index) const {
    auto* label = dynamic_cast<SymbolLabel*>(alerts_->itemAt(index)->widget());
    return label ? label->text() : QString();
}

// The colour is translucent, so fillRect blends it over the background already there instead of
// covering it.
void NotesDrawer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor ground = tint_;
    ground.setAlphaF(0.07f);
    painter.fillRect(rect(), ground);
}

} // namespace dravik
