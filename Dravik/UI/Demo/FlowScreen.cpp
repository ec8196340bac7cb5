/*
 * Puts one content widget, chosen once at construction, into a column without margins so that it
 * fills the screen. A given blocked reason wins over the registry, and a null answer from the
 * registry leads to the placeholder.
 */
#include "Dravik/UI/Demo/FlowScreen.h"

#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Visual/UnavailableView.h"

namespace dravik {

FlowScreen::FlowScreen(std::shared_ptr<vel::DemoRun> run, QColor tint, const ScreenRegistry& registry,
                       QWidget* parent, std::optional<Blocked> blocked)
    : QWidget(parent) {
    setObjectName("flowScreen");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (blocked) {
        blocked_ = true;
        content_ = new UnavailableView(
            BlockedLook::title, BlockedLook::symbol,
            QString::fromStdString(BlockedLook::description(blocked->reason, blocked->hasNext)));
        content_->setObjectName("blockedScenario");
    } else {
        content_ = registry.make(run, tint);
    }
    // The blocked branch has already set content_, so only the registry can leave it null;
    // placeholder_ and blocked_ are never both true.
    if (!content_) {
        placeholder_ = true;
        content_ = new UnavailableView(placeholderTitle, placeholderSymbol);
    }
    content_->setParent(this);
    column->addWidget(content_);
}

} // namespace dravik
