/*
 * Shows a fixture run as a status line above a row with the streamed text and a picture. The
 * constructor builds the widgets, then follows the run's text and step statuses, which drive all
 * later changes. A constant initialised at program start registers one factory for both run types,
 * so the screen needs no call from elsewhere to become available.
 */
#include "Dravik/TestHooks/FixtureScreen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "Dravik/TestHooks/FixtureRun.h"
#include "Dravik/UI/Components/BoxedImage.h"
#include "Dravik/UI/Components/ImageBox.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Demo/ScreenRegistry.h"
#include "Dravik/UI/Demo/Zoomable.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

FixtureScreen::FixtureScreen(std::shared_ptr<FixtureRun> run, QColor tint, QWidget* parent)
    : QWidget(parent), run_(std::move(run)), tint_(tint) {
    setObjectName("fixtureScreen");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    status_ = textLabel({}, TextStyle::headline, tint_, QFont::DemiBold, this);
    status_->setObjectName("fixtureStatus");
    column->addWidget(status_);
    auto* row = new QHBoxLayout;
    row->setSpacing(20);
    text_ = new StreamText({}, 15, "글이 여기에 나와요", this);
    row->addWidget(text_, 1, Qt::AlignTop);
    // A picture that fails to load becomes an empty QImage, so `picture_` always points to a
    // widget.
    picture_ =
        new BoxedImage(ImageBox::load(std::filesystem::path(DRAVIK_FIXTURE_PICTURE)).value_or(QImage()),
                       {{QRectF(0.3, 0.35, 0.4, 0.4), tint_, "상자"}}, this);
    picture_->setObjectName("fixturePicture");
    // The presenter can enlarge the picture: a second picture with the same image and boxes.
    Zoomable::attach(picture_, "photo",
                     [picture = QPointer<BoxedImage>(picture_)]() -> std::unique_ptr<QWidget> {
                         // The zoom holds this callback on its own, so the picture may be
                         // destroyed before it is called; the QPointer is null then.
                         if (!picture) return nullptr;
                         return std::make_unique<BoxedImage>(picture->image(), picture->boxes());
                     });
    row->addWidget(picture_, 1);
    column->addLayout(row, 1);

    // Followed last, because the callbacks write to `text_` and `status_`, which must exist by
    // then.
    follow<std::string>(this, run_->text(), [this](const std::string& text) { text_->setText(text); });
    follow<std::vector<vel::StepStatus>>(this, run_->state().status(), [this](const auto&) { showStatus(); });
}

// Reads everything from the run's state rather than from the change that triggered it. With three
// steps and the second under way it shows "2단계 진행 중", as `current` counts from 0; when the run is
// not running and all are done, "3/3단계 끝".
void FixtureScreen::showStatus() {
    const auto& state = run_->state();
    int done = 0;
    for (const auto& status : state.status().get())
        done += status.isDone() ? 1 : 0;
    QString text = state.isRunning() ? QStringLiteral("%1단계 진행 중").arg(state.current().get() + 1)
                                     : QStringLiteral("%1/%2단계 끝").arg(done).arg(state.stepCount());
    status_->setText(text);
}

namespace {

// Linked as an object file with the hooks, so both fixture run types always have this screen.
const bool fixtureScreensRegistered = [] {
    auto factory = [](const std::shared_ptr<vel::DemoRun>& run, const QColor& tint) -> QWidget* {
        // The cast is unchecked: it holds only because both types registered below are FixtureRun
        // or derive from it.
        return new FixtureScreen(std::static_pointer_cast<FixtureRun>(run), tint);
    };
    ScreenRegistry::shared().add(std::type_index(typeid(FixtureRun)), factory);
    // A type_index names one exact type, so the derived run needs its own entry.
    ScreenRegistry::shared().add(std::type_index(typeid(FixtureCallRun)), factory);
    return true;
}();

} // namespace

} // namespace dravik
