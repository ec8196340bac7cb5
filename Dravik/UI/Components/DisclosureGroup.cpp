/*
 * A header button and at most one content widget share a column; expanded_ decides whether the
 * content is visible and which way the chevron points. A click flips it through setExpanded, which
 * leaves the redraw to showState, and then reports the new state. Calling setExpanded from code
 * changes the view without a report.
 */
#include "Dravik/UI/Components/DisclosureGroup.h"

#include <QToolButton>
#include <QVBoxLayout>

#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), header_(new QToolButton(this)), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    header_->setText(title);
    header_->setAutoRaise(true);
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setFont(Theme::font(TextStyle::callout, QFont::DemiBold));
    header_->setCursor(Qt::PointingHandCursor);
    column_->addWidget(header_, 0, Qt::AlignLeft);
    connect(header_, &QToolButton::clicked, this, [this] {
        setExpanded(!expanded_);
        if (onToggle) onToggle(expanded_);
    });
    setContent(content);
    // expanded_ is already false here, so setExpanded(false) would return at once; the first
    // chevron needs this direct call.
    showState();
}

void DisclosureGroup::setContent(QWidget* content) {
    // Without this check, passing the present content again would delete it and then use it.
    if (content_ == content) return;
    delete content_;
    content_ = content;
    if (!content_) return;
    content_->setParent(this);
    column_->addWidget(content_);
    content_->setVisible(expanded_);
}

void DisclosureGroup::setTitle(const QString& title) {
    header_->setText(title);
}

void DisclosureGroup::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    showState();
}

void DisclosureGroup::showState() {
    const char* symbol = expanded_ ? "chevron.down" : "chevron.right";
    header_->setIcon(SymbolIcon::icon(symbol, 12, Theme::secondaryLabel()));
    SymbolIcon::markSymbol(header_, symbol);
    if (content_) content_->setVisible(expanded_);
}

} // namespace dravik
