/*
 * A word-wrapped label that starts hidden and takes both its text and its visibility from
 * showOver, so the two cannot disagree.
 */
#include "Dravik/UI/Components/FailureLine.h"

#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnAI/Engines/AnswerText.h"

namespace dravik {

FailureLine::FailureLine(const QString& objectName, QWidget* parent) : QLabel(parent) {
    setObjectName(objectName);
    // A failure text may hold angle brackets or other markup; it is shown as written.
    setTextFormat(Qt::PlainText);
    setFont(Theme::font(TextStyle::callout, QFont::Normal));
    setTextColor(this, Theme::secondaryLabel());
    setWordWrap(true);
    setVisible(false);
}

bool FailureLine::showOver(const std::optional<std::string>& failure, const std::string& result) {
    const bool shows = failure && quarn::AnswerText::hasContent(result);
    setText(shows ? qtext(*failure) : QString());
    setVisible(shows);
    return shows;
}

} // namespace dravik
