/*
 * Keeps the band and the warning in step with the checker: each notice leads to refresh, which
 * works both out again from the checker's present values. Either part is rebuilt only when it
 * differs from what was last shown. The band sits in the column and pushes the content down, while
 * the warning lies outside the layout and is sized by hand. Their buttons act on the checker
 * alone; the widgets change when it reports back.
 */
#include "Dravik/UI/Update/UpdateOverlay.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Update/UpdateBand.h"
#include "Dravik/UI/Update/UpdateRegressedView.h"
#include "OTAUpdate/AppInfo.h"
#include "OTAUpdate/UpdateChecker.h"

namespace dravik {

namespace {

constexpr int fadeMilliseconds = 200;

// Fades `widget` from its present opacity to `to`; `done` runs when the fade ends.
void fade(QWidget* widget, double to, std::function<void()> done = nullptr) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    // The first fade of a widget starts from the opposite end, 0 when fading in and 1 when fading
    // out. Later fades reuse the effect and go on from its present value, so a warning dismissed
    // at 0.4 falls from 0.4 without a jump.
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(to > 0 ? 0.0 : 1.0);
        widget->setGraphicsEffect(effect);
    }
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(fadeMilliseconds);
    animation->setStartValue(effect->opacity());
    animation->setEndValue(to);
    // With the widget as context, `done` is not called once the widget is gone.
    if (done) QObject::connect(animation, &QPropertyAnimation::finished, widget, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

UpdateOverlay::UpdateOverlay(ota::UpdateChecker& checker, QWidget* content, QWidget* parent)
    : QWidget(parent), checker_(checker) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    if (content) column_->addWidget(content, 1);
    auto changed = [this](const auto&) { refresh(); };
    keepWhileAlive(this, checker_.state().subscribe(changed));
    keepWhileAlive(this, checker_.track().subscribe(changed));
    keepWhileAlive(this, checker_.regressionAcknowledgedBuild().subscribe(changed));
    // Shows the present values without relying on a first notice from the subscriptions.
    refresh();
}

UpdateBand* UpdateOverlay::band() const {
    return band_;
}

UpdateRegressedView* UpdateOverlay::warning() const {
    return warning_;
}

void UpdateOverlay::refresh() {
    auto state = checker_.state().get();
    showBand(ota::UpdateBand::forState(state, checker_.track().get(), checker_.policy()));
    // The test for a feed also guards showWarning, which dereferences it whenever the warning is
    // wanted.
    showWarning(checker_.regressionUnacknowledged() && state.is(ota::UpdateState::Kind::regressed) &&
                state.feed.has_value());
}

void UpdateOverlay::showBand(const std::optional<ota::UpdateBand>& band) {
    // An equal description is skipped only while its widget lives or when there is no band to
    // show. If the widget was deleted elsewhere, band_ has become null and the band is built
    // again.
    if (band == shownBand_ && (band_ || !band)) return;
    shownBand_ = band;
    if (band_) {
        column_->removeWidget(band_);
        band_->hide();
        // The band's own button may have led here through requestRestart and a change of state, so
        // deletion waits for the event loop; hiding takes the band off the window at once.
        band_->deleteLater();
        band_ = nullptr;
    }
    if (!band) return;
    auto* checker = &checker_;
    band_ = UpdateBand::make(
        *band, [checker] { checker->requestRestart(); }, this);
    column_->insertWidget(0, band_);
}

// Works by build rather than by yes or no: a repeat for the same build leaves the warning alone, a
// different build replaces it, and no build removes it.
void UpdateOverlay::showWarning(bool wanted) {
    std::optional<std::string> build;
    if (wanted) build = checker_.state().get().feed->build;
    if (build == warningBuild_) return;
    warningBuild_ = build;
    if (warning_) {
        // The old warning fades out on its own; a new one, if any, fades in over it.
        QPointer<UpdateRegressedView> leaving = warning_;
        warning_ = nullptr;
        fade(leaving, 0.0, [leaving] {
            if (leaving) leaving->deleteLater();
        });
    }
    if (!build) return;
    auto feed = *checker_.state().get().feed;
    QString installed =
        QString::fromStdString(ota::AppInfo::version() + " (" + checker_.installedBuild() + ")");
    auto* checker = &checker_;
    warning_ = new UpdateRegressedView(
        installed, QString::fromStdString(feed.displayVersion()),
        [checker, build = feed.build] { checker->regressionAcknowledgedBuild().setIfChanged(build); }, this);
    warning_->setGeometry(rect());
    warning_->show();
    warning_->raise();
    fade(warning_, 1.0);
}

void UpdateOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Looks through the children instead of using warning_, because a warning that is fading out
    // is no longer held there but must still cover the window.
    for (auto* child : findChildren<UpdateRegressedView*>(Qt::FindDirectChildrenOnly))
        child->setGeometry(rect());
}

} // namespace dravik
