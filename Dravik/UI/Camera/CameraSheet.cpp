/*
 * Runs one camera model for each showing of the dialog. Showing makes a backend, wraps it in a
 * model, subscribes to its two observables and then starts it; hiding or destruction cancels the
 * subscriptions, stops the model and drops it. The observables choose the visible page of the
 * stack and feed the preview, while the shutter reads the latest frame straight from the model and
 * passes it to the owner's handler.
 */
#include "Dravik/UI/Camera/CameraSheet.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Dravik/UI/Camera/CameraModel.h"
#include "Dravik/UI/Camera/CameraPreview.h"
#include "Dravik/UI/Camera/V4L2CameraBackend.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Visual/UnavailableView.h"

namespace dravik {

CameraSheet::CameraSheet(OnSnap onSnap, QWidget* parent)
    : CameraSheet(
          std::move(onSnap), [] { return std::make_unique<V4L2CameraBackend>(); }, parent) {}

CameraSheet::CameraSheet(OnSnap onSnap, MakeBackend makeBackend, QWidget* parent)
    : QDialog(parent), onSnap_(std::move(onSnap)), makeBackend_(std::move(makeBackend)) {
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    // Ties the dialog to its layout's size hint, so the user cannot resize it around the fixed
    // preview.
    column->setSizeConstraint(QLayout::SetFixedSize);

    stack_ = new QStackedWidget(this);
    stack_->setFixedSize(previewWidth, previewHeight);
    preview_ = new CameraPreview(stack_);
    unavailable_ = new UnavailableView(
        "카메라를 쓸 수 없어요", "camera.badge.ellipsis",
        "카메라를 연결하고, 이 사용자가 카메라 장치(/dev/video*)를 열 수 있게 해 주세요", stack_);
    stack_->addWidget(preview_);
    stack_->addWidget(unavailable_);
    column->addWidget(stack_);

    auto* row = new QHBoxLayout;
    auto* cancel = new PageButton("취소", PageButton::Style::bordered, Theme::accent(), false, this);
    cancel_ = cancel;
    auto* shutter = new PageButton("찍기", PageButton::Style::prominent, Theme::accent(), true, this);
    shutter->setLook(PageButton::Style::prominent, "camera.shutter.button");
    shutter_ = shutter;
    row->addWidget(cancel_);
    row->addStretch(1);
    row->addWidget(shutter_);
    column->addLayout(row);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(shutter_, &QPushButton::clicked, this, [this] { snap(); });
}

CameraSheet::~CameraSheet() {
    // Once this destructor has run, a hide event no longer reaches the override below, so a sheet
    // destroyed while visible ends its showing here.
    endShowing();
}

bool CameraSheet::showsUnavailable() const {
    return stack_->currentWidget() == unavailable_;
}

void CameraSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window restored from the task bar is shown again by the system: the same showing goes on.
    if (!event->spontaneous() && !model_) beginShowing();
}

void CameraSheet::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Minimising sends a spontaneous hide, which leaves the capture running; a hide made by the
    // program ends it.
    if (!event->spontaneous()) endShowing();
}

void CameraSheet::beginShowing() {
    // The widgets outlive a showing, so the picture or message left from the previous one is
    // cleared before the new model reports anything.
    preview_->setFrame(nullptr);
    stack_->setCurrentWidget(preview_);
    model_ = std::make_unique<CameraModel>(makeBackend_ ? makeBackend_() : nullptr);
    // Both subscriptions come before start, because a model without a backend reports denial
    // inside that call.
    deniedWatch_ = model_->denied().subscribe([this](bool denied) {
        stack_->setCurrentWidget(denied ? static_cast<QWidget*>(unavailable_) : preview_);
    });
    latestWatch_ =
        model_->latest().subscribe([this](const CameraModel::Frame& frame) { preview_->setFrame(frame); });
    model_->start();
}

void CameraSheet::endShowing() {
    deniedWatch_.cancel();
    latestWatch_.cancel();
    if (!model_) return;
    model_->stop();
    model_.reset();
}

void CameraSheet::snap() {
    if (!model_) return;
    // Shares ownership of the frame, so the picture survives if the handler closes the sheet and
    // the model goes.
    auto frame = model_->latest().get();
    // Until the first frame arrives, pressing the shutter does nothing.
    if (!frame) return;
    // The owner closes, and may delete, the sheet in the handler.
    const OnSnap handler = onSnap_;
    if (handler) handler(std::move(frame));
}

} // namespace dravik
