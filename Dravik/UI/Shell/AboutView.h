#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "Dravik/Model/App/BuildFacts.h"
#include "VelCore/Run/BuildOrigin.h"

namespace ota {
class UpdateChecker;
}

class QLabel;
class QVBoxLayout;

namespace dravik {

// What a branch build says about its branch: the name, and the branch's description or, without one, a
// hint at the git setting that supplies it.
class BranchNote : public QWidget {
  public:
    BranchNote(std::string name, std::optional<std::string> description, QWidget* parent = nullptr);

    // The hint shown without a description.
    static QString missingDescriptionHint(const std::string& name);
    QLabel* descriptionLabel() const { return description_; }

  private:
    QLabel* description_;
};

// The content of the about window: icon, name, the exact version line with build origin and release
// track, the branch note of a branch build, and the credits. 440 wide, height from the content; the
// version line follows the checker's track. Object name "about.window". Main thread.
class AboutView : public QWidget {
  public:
    static constexpr int fixedWidth = 440;
    static QString ownerNotice();

    // `checker` must outlive the view.
    explicit AboutView(ota::UpdateChecker& checker, BuildFacts facts = BuildFacts::running(),
                       QWidget* parent = nullptr);

    QString versionText() const;
    // Null unless the build is a branch build.
    BranchNote* branchNote() const { return branchNote_; }

  private:
    void refresh(const ota::ReleaseTrack& track);

    BuildFacts facts_;
    QLabel* version_;
    QVBoxLayout* titles_;
    BranchNote* branchNote_ = nullptr;
    std::optional<vel::BuildOrigin> shownOrigin_;
};

} // namespace dravik
