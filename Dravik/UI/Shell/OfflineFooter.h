#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "Dravik/Model/App/BuildFacts.h"
#include "QuarnSupport/Observable.h"

namespace ota {
class UpdateChecker;
}

class QLabel;

namespace dravik {

class SymbolLabel;

// The foot of the sidebar: whether the computer is online (the demos do not need it) and the version
// line; an Alt-click on the version opens the release-track menu on builds that update themselves.
// Main thread; the observable and the checker must outlive it.
class OfflineFooter : public QWidget {
  public:
    // The version button: remembers the modifier keys of the click that pressed it.
    class VersionButton : public QPushButton {
      public:
        using QPushButton::QPushButton;
        Qt::KeyboardModifiers clickModifiers() const { return modifiers_; }

      protected:
        void mousePressEvent(QMouseEvent* event) override;
        void mouseReleaseEvent(QMouseEvent* event) override;
        void keyPressEvent(QKeyEvent* event) override;

      private:
        Qt::KeyboardModifiers modifiers_;
    };

    OfflineFooter(const quarn::Observable<bool>& online, ota::UpdateChecker& checker,
                  BuildFacts facts = BuildFacts::running(), QWidget* parent = nullptr);

    VersionButton* versionButton() const { return version_; }
    SymbolLabel* onlineLine() const { return online_; }
    // The open track menu's popup, or null.
    QWidget* trackPopup() const { return popup_; }

    // The version button's action: opens the track menu when Alt is held and the build updates itself.
    void versionClicked(Qt::KeyboardModifiers modifiers);

  private:
    void showOnline(bool online);
    void showTrackMenu();

    ota::UpdateChecker& checker_;
    BuildFacts facts_;
    SymbolLabel* online_ = nullptr;
    VersionButton* version_;
    QPointer<QWidget> popup_;
};

} // namespace dravik
