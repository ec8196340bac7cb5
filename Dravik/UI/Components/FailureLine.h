#pragma once

#include <QLabel>
#include <optional>
#include <string>

namespace dravik {

// The line over a step's whole result once the step failed after it (saving it, or a later action): that
// the step failed and the button that takes it again. A result that stopped part-way is no result; its place
// says the failure itself. Main thread.
class FailureLine : public QLabel {
  public:
    FailureLine(const QString& objectName, QWidget* parent);

    // Shows `failure` over `result` while both are there, hides otherwise; returns whether it shows.
    bool showOver(const std::optional<std::string>& failure, const std::string& result);
};

} // namespace dravik
