#include "Dravik/UI/Demo/FlowScreen.h"

#include <QVBoxLayout>

#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Visual/UnavailableView.h"

namespace dravik {

FlowScreen::FlowScreen(std::shared_ptr<vel::DemoRun> run, QColor tint, const ScreenRegistry& registry,
                       QWidget* parent)
    : QWidget(parent) {
    setObjectName("flowScreen");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    content_ = registry.make(run, tint);
    if (!content_) {
        placeholder_ = true;
        content_ = new UnavailableView(placeholderTitle, placeholderSymbol);
    }
    content_->setParent(this);
    column->addWidget(content_);
}

} // namespace dravik
