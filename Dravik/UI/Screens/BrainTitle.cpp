/*
 * Builds the whole row once, in the constructor, from an engine label and an optional size, and
 * keeps pointers to the three labels so that callers can read them back.
 */
#include "Dravik/UI/Screens/BrainTitle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/Model/Screens/TextScreenLook.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

BrainTitle::BrainTitle(const quarn::EngineLabel& label, std::optional<int64_t> size, QColor tint,
                       QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto name = engineSymbolName(label);
    symbol_ = new QLabel;
    symbol_->setPixmap(SymbolIcon::pixmap(name, 22, tint, devicePixelRatioF()));
    SymbolIcon::markSymbol(symbol_, name);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    title_ = textLabel(qtext(label.title), TextStyle::headline, Theme::label(), QFont::DemiBold);
    detail_ = textLabel(qtext(brainDetail(label.detail, size)), TextStyle::caption, Theme::secondaryLabel());
    lines->addWidget(title_);
    lines->addWidget(detail_);
    // title_ and detail_ have no parent until this call hands them to the widget. The stretch of 1
    // gives them the width the symbol leaves.
    row->addLayout(lines, 1);
}

} // namespace dravik
