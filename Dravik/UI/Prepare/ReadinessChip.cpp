/*
 * Maps a scenario's readiness through readinessLook onto the pill's text, symbol and tint; the
 * constructor begins with an empty pill and fills it along the same path as later updates.
 */
#include "Dravik/UI/Prepare/ReadinessChip.h"

#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

ReadinessChip::ReadinessChip(const vel::ScenarioReadiness& readiness, QWidget* parent)
    : Pill(QString(), std::nullopt, QColor(), false, parent) {
    setReadiness(readiness);
}

void ReadinessChip::setReadiness(const vel::ScenarioReadiness& readiness) {
    ReadinessLook look = readinessLook(readiness);
    setLook(QString::fromStdString(look.text), std::string(look.symbol), Theme::color(look.tint), false);
}

} // namespace dravik
