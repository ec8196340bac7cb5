/*
 * Shows an image generation run: the editable request, the prompt, a row of picture slots and,
 * when the run is configured for one, a poster with its editable copy. The constructor builds the
 * widgets and watches the run's values; refresh() then copies the run's present state into them.
 * Input goes the other way, through setRequest, setCopy, setChosen and renderPosterIfNeeded on the
 * run. The refreshing_ flag keeps the two directions apart, so text set by refresh() is not sent
 * back as an edit. ImageSlot and RoundedPicture only display what they are handed.
 */
#include "Dravik/UI/Screens/ImageGenView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/UI/Components/GrowingTextEdit.h"
#include "Dravik/UI/Components/ImageBox.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Demo/Zoomable.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// Shared by the placeholder box and the pictures, so a slot keeps its outline when a picture takes
// the box's place.
constexpr double imageGenCorner = 12;

// Gives #AARRGGBB, a form Qt style sheets accept. Plain name() would drop the alpha, and the faint
// tints made by imageGenAlpha would come out solid.
QString imageGenColor(const QColor& color) {
    return color.name(QColor::HexArgb);
}

QColor imageGenAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The placeholder's 4:3 box, painted filled and bordered (dashed while waiting).
class SlotBox : public QWidget {
  public:
    SlotBox(QColor tint, QWidget* parent = nullptr) : QWidget(parent), tint_(std::move(tint)) {}
    // A plain flag: setting it repaints nothing, so whoever changes it must call update()
    // afterwards, as ImageSlot::show() does.
    bool waiting = true;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 3 / 4; }
    QSize sizeHint() const override { return {400, 300}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half of the 1.5-wide pen falls outside the path it follows. The inset of 0.75 keeps that
        // half within the widget, where it would otherwise be cut off.
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        QPainterPath path;
        path.addRoundedRect(box, imageGenCorner, imageGenCorner);
        painter.fillPath(path, waiting ? Theme::secondaryBackground() : imageGenAlpha(tint_, 0.07));
        QPen pen(waiting ? imageGenAlpha(Theme::secondaryLabel(), 0.4) : imageGenAlpha(tint_, 0.5), 1.5);
        // Qt counts dash lengths in pen widths, so the pixels are divided by the pen's 1.5: 6 /
        // 1.5 is 4 widths, a dash of 6 pixels, and 4 / 1.5 gives a gap of 4, before the pen's caps
        // are added.
        if (waiting) pen.setDashPattern({6 / 1.5, 4 / 1.5});
        painter.setPen(pen);
        painter.drawPath(path);
    }

  private:
    QColor tint_;
};

// Builds a separate widget for the zoomed view, so the one in the layout stays where it is. The
// caller owns the result; the QImage shares its pixels, so no picture data is duplicated.
std::unique_ptr<QWidget> zoomCopyOf(const QImage& image) {
    auto copy = std::make_unique<RoundedPicture>();
    copy->setImage(image);
    return copy;
}

} // namespace

// A maxHeight of 0 or less means no limit. The height-for-width flag makes layouts ask
// heightForWidth() for the height that suits the width they give.
RoundedPicture::RoundedPicture(int maxHeight, QWidget* parent) : QWidget(parent), maxHeight_(maxHeight) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RoundedPicture::setImage(std::optional<QImage> image) {
    // Must be worked out before the move below, while both images can still be compared. A new
    // picture of the same size needs only a repaint; a change of size, or to or from no picture,
    // also makes the layout measure again.
    const bool sizeChanged = !image_ || !image || image_->size() != image->size();
    image_ = std::move(image);
    if (sizeChanged) updateGeometry();
    publishDrawnArea();
    update();
}

void RoundedPicture::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    publishDrawnArea();
}

// The picture may cover only part of the widget, so its own rectangle is published, rounded
// outwards to whole pixels. It depends on both the image and the widget's size, which is why
// setImage() and resizeEvent() each call this.
void RoundedPicture::publishDrawnArea() {
    Zoomable::publishDrawnArea(this, pictureRect().toAlignedRect());
}

void RoundedPicture::setBorder(std::optional<QColor> color) {
    if (border_ == color) return;
    border_ = std::move(color);
    update();
}

// Scales the height with the width, then caps it: an 800x600 image at width 400 gives 300, while a
// 600x800 one gives 533, or 420 under a limit of 420. No image, or a null one of width 0, gives 0
// and avoids the division.
int RoundedPicture::heightForWidth(int width) const {
    if (!image_ || image_->width() == 0) return 0;
    const int natural = width * image_->height() / image_->width();
    return maxHeight_ > 0 ? std::min(natural, maxHeight_) : natural;
}

// With a limit, the hint is the full limit high and as wide as the proportions ask: 600x800 under
// 420 gives 315x420. Smaller images are scaled up to it as well. Without a limit the width is 400
// and the height follows.
QSize RoundedPicture::sizeHint() const {
    if (!image_ || image_->height() == 0) return {0, 0};
    if (maxHeight_ > 0) return {maxHeight_ * image_->width() / image_->height(), maxHeight_};
    return {400, 400 * image_->height() / std::max(1, image_->width())};
}

// The largest rectangle of the image's proportions that fits the widget, placed at the top left,
// so spare room falls to the right or below. A 600x800 image in a 400x300 widget gets 225x300.
QRectF RoundedPicture::pictureRect() const {
    if (!image_ || image_->isNull()) return {};
    QSizeF size = image_->size();
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    return QRectF(QPointF(0, 0), size);
}

void RoundedPicture::paintEvent(QPaintEvent*) {
    if (!image_ || image_->isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target = pictureRect();
    QPainterPath path;
    path.addRoundedRect(target, imageGenCorner, imageGenCorner);
    // drawImage() itself would paint square corners; the clip rounds them. It is lifted before the
    // border, which has a rounded shape of its own.
    painter.setClipPath(path);
    painter.drawImage(target, *image_);
    painter.setClipping(false);
    // A fully transparent colour counts as no border; ImageSlot::show() passes one for pictures
    // that are not chosen. The pen is 4 wide, so an inset of 2 puts its outer edge on the
    // picture's edge, and the radius shrinks by the same 2 to keep the curves parallel.
    if (border_ && border_->alpha() > 0) {
        painter.setPen(QPen(*border_, 4));
        painter.drawRoundedRect(target.adjusted(2, 2, -2, -2), imageGenCorner - 2, imageGenCorner - 2);
    }
}

// Builds both faces of a slot at once, the picture with its caption row and the placeholder with
// its own caption; show() later switches between them by visibility alone. Widgets made without a
// parent get one when their layout is attached, so the slot ends up owning them all.
ImageSlot::ImageSlot(int index, QColor tint, QWidget* parent)
    : QWidget(parent), index_(index), tint_(std::move(tint)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    picture_ = new RoundedPicture(maxHeight);
    picture_->setCursor(Qt::PointingHandCursor);
    // RoundedPicture has no click signal, so the slot watches its mouse events in eventFilter().
    picture_->installEventFilter(this);
    column->addWidget(picture_);

    auto* box = new SlotBox(tint_);
    placeholder_ = box;
    auto* inside = new QVBoxLayout(box);
    inside->setAlignment(Qt::AlignCenter);
    drawingFace_ = new QWidget;
    auto* drawing = new QVBoxLayout(drawingFace_);
    drawing->setSpacing(10);
    drawing->setAlignment(Qt::AlignCenter);
    auto* spinner = new Spinner(32);
    drawing->addWidget(spinner, 0, Qt::AlignHCenter);
    drawing->addWidget(
        textLabel("이 컴퓨터가 그리는 중", TextStyle::headline, Theme::label(), QFont::DemiBold), 0,
        Qt::AlignHCenter);
    bar_ = new QProgressBar;
    bar_->setFixedWidth(180);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    bar_->setStyleSheet(QString("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                            .arg(imageGenColor(imageGenAlpha(tint_, 0.18)), imageGenColor(tint_)));
    drawing->addWidget(bar_, 0, Qt::AlignHCenter);
    // Noto Sans CJK's digits are all one width, so the count does not jitter as it rises.
    steps_ = textLabel(QString(), TextStyle::caption, Theme::secondaryLabel());
    drawing->addWidget(steps_, 0, Qt::AlignHCenter);
    inside->addWidget(drawingFace_);
    waitingFace_ = new QWidget;
    auto* waiting = new QVBoxLayout(waitingFace_);
    waiting->setSpacing(10);
    waiting->setAlignment(Qt::AlignCenter);
    auto* hourglass = new QLabel;
    hourglass->setPixmap(
        SymbolIcon::pixmap("hourglass", Theme::pixelSize(TextStyle::title2), Theme::secondaryLabel()));
    SymbolIcon::markSymbol(hourglass, "hourglass");
    waiting->addWidget(hourglass, 0, Qt::AlignHCenter);
    waiting->addWidget(textLabel("차례를 기다리는 중", TextStyle::callout, Theme::secondaryLabel()), 0,
                       Qt::AlignHCenter);
    inside->addWidget(waitingFace_);
    column->addWidget(placeholder_);

    captionRow_ = new QWidget;
    auto* captions = new QHBoxLayout(captionRow_);
    captions->setContentsMargins(0, 0, 0, 0);
    captions->setSpacing(6);
    // Indexes count from 0 but captions from 1: slot 0 is labelled 그림 1.
    caption_ =
        textLabel("그림 " + QString::number(index + 1), TextStyle::callout, Theme::label(), QFont::DemiBold);
    captions->addWidget(caption_);
    seed_ = textLabel(QString(), TextStyle::caption, Theme::secondaryLabel());
    captions->addWidget(seed_);
    pill_ = new Pill(QString(), std::string("checkmark"), tint_, false);
    captions->addWidget(pill_);
    pickHint_ = textLabel("눌러서 고르기", TextStyle::caption, Theme::secondaryLabel());
    captions->addWidget(pickHint_);
    captions->addStretch(1);
    column->addWidget(captionRow_);

    placeholderCaption_ = textLabel(QString(), TextStyle::callout, Theme::secondaryLabel(), QFont::DemiBold);
    column->addWidget(placeholderCaption_);
    column->addStretch(1);
}

// Turns a left click on a filled picture into onPick. Qt sends the release to the widget that was
// pressed even when the pointer has left it, so the position test lets a user cancel by dragging
// away. The event is passed on afterwards, picked or not, so the picture's other handling still
// sees it.
bool ImageSlot::eventFilter(QObject* watched, QEvent* event) {
    if (watched == picture_ && event->type() == QEvent::MouseButtonRelease &&
        look_ == ImageSlotLook::filled) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && pickable && picture_->rect().contains(mouse->pos()) &&
            onPick)
            onPick();
    }
    return QWidget::eventFilter(watched, event);
}

void ImageSlot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeights();
}

// The width at which a picture is exactly maxHeight high; an empty size stands for the 4:3
// placeholder. Under a limit of 300, a 600x800 picture would give 225 and the placeholder 400. The
// product is taken in 64 bits so that large pictures cannot overflow it.
int ImageSlot::widestFor(const QSize& picture) {
    if (picture.isEmpty()) return maxHeight * 4 / 3;
    return static_cast<int>(static_cast<int64_t>(maxHeight) * picture.width() / picture.height());
}

// Heights follow from the slot's width and the current image, so this runs after a resize and
// after show() sets a new picture. Before layout the width may be 0, and then nothing is fixed. A
// slot 200 wide gets a box 150 high if maxHeight allows; the floor of 1 covers a picture widget
// without an image, whose height comes out as 0.
void ImageSlot::fitHeights() {
    const int available = width();
    if (available <= 0) return;
    const int boxHeight = std::min(available * 3 / 4, maxHeight);
    placeholder_->setFixedHeight(boxHeight);
    // The slot is never wider than its picture at the height limit, so the picture fills its width.
    picture_->setFixedHeight(std::max(1, picture_->heightForWidth(available)));
}

// Puts the slot into one of its looks. The caller must set pickable first, because the cursor is
// chosen from it here. The border, mark and image count only for a filled slot, and progress only
// for the others.
void ImageSlot::show(ImageSlotLook look, const std::optional<QImage>& image, bool chosenBorder,
                     const std::optional<std::pair<int, int>>& progress,
                     const std::optional<std::string>& seedLabel, const ImageSlotMark& mark) {
    look_ = look;
    const bool filled = look == ImageSlotLook::filled;
    picture_->setVisible(filled);
    captionRow_->setVisible(filled);
    placeholder_->setVisible(!filled);
    placeholderCaption_->setVisible(!filled);
    picture_->setCursor(pickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setMaximumWidth(widestFor(filled && image ? image->size() : QSize()));
    if (filled) {
        // The image goes in before fitHeights(), which reads its proportions; in the other order
        // the height would be that of the previous picture.
        picture_->setImage(image);
        fitHeights();
        picture_->setBorder(chosenBorder ? tint_ : QColor(Qt::transparent));
        // Attached once for as long as the slot stays filled. The callback reads the image when it
        // is called, so a later picture in the same slot needs no new attachment.
        if (!zoomable_) {
            zoomable_ = Zoomable::attach(picture_, "picture-" + std::to_string(index_), [picture = picture_] {
                return zoomCopyOf(picture->image().value_or(QImage()));
            });
        }
        seed_->setText(seedLabel ? qtext(*seedLabel) : QString());
        seed_->setVisible(seedLabel.has_value());
        pill_->setVisible(mark.kind == ImageSlotMark::Kind::pill);
        if (mark.kind == ImageSlotMark::Kind::pill)
            pill_->setLook(qtext(mark.text), std::string("checkmark"), tint_, false);
        pickHint_->setVisible(mark.kind == ImageSlotMark::Kind::pickHint);
        return;
    }
    // An unfilled slot has nothing to enlarge. Clearing the pointer lets the next filled look
    // attach again.
    if (zoomable_) {
        delete zoomable_;
        zoomable_ = nullptr;
    }
    picture_->setImage(std::nullopt);
    auto* box = static_cast<SlotBox*>(placeholder_);
    box->waiting = look == ImageSlotLook::waiting;
    box->update();
    drawingFace_->setVisible(look == ImageSlotLook::drawing);
    waitingFace_->setVisible(look == ImageSlotLook::waiting);
    bar_->setVisible(progress.has_value());
    steps_->setVisible(progress.has_value());
    if (progress) {
        // Qt shows a range of 0 to 0 as an endless busy bar, so the total is raised to at least 1.
        // The value is clamped to the same range: 12 of 10 steps fills the bar at 10, while the
        // text below gets the figures as they came.
        bar_->setRange(0, std::max(1, progress->second));
        bar_->setValue(std::clamp(progress->first, 0, std::max(1, progress->second)));
        steps_->setText(qtext(drawingStepsText(progress->first, progress->second)));
    }
    placeholderCaption_->setText(qtext(dravik::placeholderCaption(index_, seedLabel)));
}

ImageGenView::ImageGenView(std::shared_ptr<vel::ImageGenRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent) {
    // The parameter has been moved into the base class and also hides the method of the same name,
    // so throughout this constructor the run is reached through this->run().
    const auto& config = this->run()->config();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = scroll_ = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The bar is shown even when nothing needs scrolling, so content that grows taller does not
    // also become narrower. Slot heights derive from their widths, and a bar that came and went
    // would set them off again.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    scroll->setWidget(content);

    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(8);
    for (const auto& preset : config.presets) {
        auto* button = new QPushButton(qtext(preset.title));
        button->setCursor(Qt::PointingHandCursor);
        // Copied so that the click handler owns its text and does not depend on the loop's
        // reference. The handler changes only the run; the field follows when refresh() reads the
        // request back.
        const std::string prompt = preset.prompt;
        connect(button, &QPushButton::clicked, this, [this, prompt] { this->run()->setRequest(prompt); });
        presetRow->addWidget(button);
        presets_.push_back(button);
    }
    presetRow->addStretch(1);
    column->addLayout(presetRow);

    request_ = new GrowingTextEdit(2, 3);
    request_->setPlaceholderText("그리고 싶은 것");
    request_->setFont(Theme::font(TextStyle::title3));
    request_->setStyleSheet(
        QString("QPlainTextEdit { border: 1px solid %1; border-radius: 6px; padding: 4px; }")
            .arg(imageGenColor(Theme::separator())));
    // textChanged also fires when refresh() sets the text, hence the test of refreshing_.
    connect(request_, &QPlainTextEdit::textChanged, this, [this] {
        if (!refreshing_) this->run()->setRequest(request_->text().toStdString());
    });
    column->addWidget(request_);

    lockNote_ =
        new SymbolLabel("이 요청으로 그린 그림입니다. 다른 그림은 [처음부터]를 누르세요", std::string("lock"),
                        Theme::font(TextStyle::caption), Theme::secondaryLabel(), Theme::secondaryLabel());
    column->addWidget(lockNote_);

    promptBlock_ = new QWidget;
    auto* promptColumn = new QVBoxLayout(promptBlock_);
    promptColumn->setContentsMargins(0, 0, 0, 0);
    promptColumn->setSpacing(2);
    promptNote_ = textLabel(QString(), TextStyle::caption, this->tint(), QFont::DemiBold);
    promptColumn->addWidget(promptNote_);
    prompt_ = new SymbolLabel(QString(), std::string("text.quote"), Theme::font(TextStyle::callout),
                              Theme::secondaryLabel(), Theme::secondaryLabel());
    prompt_->setWrapping();
    promptColumn->addWidget(prompt_);
    column->addWidget(promptBlock_);

    // These widgets exist only for a run configured with a poster. refresh() tests copyEditor_ and
    // editCopy() tests headline_ before touching any of them, so new poster widgets belong under
    // the same tests.
    if (config.poster) {
        copyWriting_ = new SymbolLabel("포스터 문구를 쓰는 중…", std::string("textformat"),
                                       Theme::font(TextStyle::callout), Theme::secondaryLabel(),
                                       Theme::secondaryLabel());
        column->addWidget(copyWriting_);

        copyEditor_ = new QWidget;
        copyEditor_->setObjectName("copyEditor");
        copyEditor_->setAttribute(Qt::WA_StyledBackground);
        // The #copyEditor selector limits the background and corners to this one widget; a bare
        // rule would be inherited by the labels and fields inside it.
        copyEditor_->setStyleSheet(QString("#copyEditor { background: %1; border-radius: 12px; }")
                                       .arg(imageGenColor(imageGenAlpha(this->tint(), 0.07))));
        auto* editor = new QVBoxLayout(copyEditor_);
        editor->setContentsMargins(12, 12, 12, 12);
        editor->setSpacing(8);
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        header->addWidget(new SymbolLabel("포스터 문구", std::string("textformat"),
                                          Theme::font(TextStyle::headline, QFont::DemiBold), Theme::label(),
                                          Theme::label()));
        copyNote_ = textLabel(QString(), TextStyle::caption, Theme::secondaryLabel());
        header->addWidget(copyNote_);
        header->addStretch(1);
        relay_ = new QPushButton("다시 얹기");
        relay_->setIcon(SymbolIcon::icon("arrow.triangle.2.circlepath", 14, Qt::white));
        SymbolIcon::markSymbol(relay_, "arrow.triangle.2.circlepath");
        relay_->setCursor(Qt::PointingHandCursor);
        relay_->setStyleSheet(
            QString("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                    "padding: 3px 10px; } QPushButton:disabled { background: %2; }")
                .arg(imageGenColor(Theme::groundUnderWhite(this->tint())),
                     imageGenColor(imageGenAlpha(Theme::groundUnderWhite(this->tint()), 0.4))));
        // An exception must not escape from a Qt slot into the event loop, so it ends here. The
        // refresh is scheduled either way, to show or hide the button by what posterIsStale() then
        // says.
        connect(relay_, &QPushButton::clicked, this, [this] {
            try {
                this->run()->renderPosterIfNeeded();
            } catch (...) {
                // The poster stays as it was and, still stale, keeps the button.
            }
            binding().schedule();
        });
        header->addWidget(relay_);
        editor->addLayout(header);

        const QString fieldStyle =
            QString("border: 1px solid %1; border-radius: 6px; padding: 4px; background: white;")
                .arg(imageGenColor(Theme::separator()));
        // A headline may take two lines on the poster; the field shows both.
        headline_ = new GrowingTextEdit(1, 2);
        headline_->setPlaceholderText("제목");
        headline_->setFont(Theme::font(TextStyle::title3, QFont::Bold));
        headline_->setStyleSheet("QPlainTextEdit { " + fieldStyle + " }");
        editor->addWidget(headline_);
        subline_ = new GrowingTextEdit(1, 3);
        subline_->setPlaceholderText(subPlaceholder);
        subline_->setFont(Theme::font(TextStyle::body));
        subline_->setStyleSheet("QPlainTextEdit { " + fieldStyle + " }");
        editor->addWidget(subline_);
        footer_ = new QLineEdit;
        footer_->setPlaceholderText("가게");
        footer_->setFont(Theme::font(TextStyle::body));
        footer_->setStyleSheet(
            QString("QLineEdit { %1 color: %2; }").arg(fieldStyle, imageGenColor(Theme::secondaryLabel())));
        editor->addWidget(footer_);
        connect(headline_, &QPlainTextEdit::textChanged, this, [this] { editCopy(); });
        connect(subline_, &QPlainTextEdit::textChanged, this, [this] { editCopy(); });
        // Unlike textChanged, textEdited fires only for the user's own typing, so setText() in
        // refresh() does not trigger this one at all.
        connect(footer_, &QLineEdit::textEdited, this, [this] { editCopy(); });
        column->addWidget(copyEditor_);
    }

    status_ =
        new SymbolLabel(QString(), std::string("checkmark.circle.fill"),
                        Theme::font(TextStyle::headline, QFont::DemiBold), Theme::label(), Theme::label());
    column->addWidget(status_);
    note_ = new SymbolLabel(QString(), std::string("info.circle"), Theme::font(TextStyle::callout),
                            Theme::secondaryLabel(), Theme::secondaryLabel());
    note_->setWrapping();
    column->addWidget(note_);

    pictureRow_ = new QWidget;
    auto* pictures = new QHBoxLayout(pictureRow_);
    pictures->setContentsMargins(0, 0, 0, 0);
    pictures->setSpacing(14);
    for (int index = 0; index < vel::ImageGenRun::pictureCount; ++index) {
        auto* slot = new ImageSlot(index, this->tint());
        // The index is captured by value, since the loop variable is gone by the time of a click.
        // The border moves when refresh() reads the run's new choice.
        slot->onPick = [this, index] { this->run()->setChosen(index); };
        pictures->addWidget(slot, 1, Qt::AlignTop);
        slots_.push_back(slot);
    }
    posterTile_ = new RoundedPicture(420);
    // Replaces the height-for-width policy set by RoundedPicture's constructor. The tile does not
    // stretch with the row; refresh() gives it a fixed size from the poster's proportions.
    posterTile_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pictures->addWidget(posterTile_, 0, Qt::AlignTop);
    // Slots at their widest leave the spare width after the poster, not between the pictures.
    pictures->addStretch(0);
    column->addWidget(pictureRow_);

    // Only a computer that can draw is said to.
    const auto unavailable = this->run()->drawingUnavailable();
    hint_ = new StartHint("paintbrush",
                          qtext(unavailable ? *unavailable
                                            : "[시작] → " + pressText(this->run()->state().scenario, 1) +
                                                  " 누르면 이 컴퓨터가 직접 그립니다"),
                          this->tint());
    column->addWidget(hint_, 1);
    column->addStretch(0);

    // These are values whose change must reach the screen. A further one read in refresh() needs a
    // line here unless something else already triggers a refresh for it. The block stays at the
    // end because refresh() uses the widgets above without null checks.
    const auto& watched = *this->run();
    binding().watch(watched.request());
    binding().watch(watched.prompt());
    binding().watch(watched.promptNote());
    binding().watch(watched.images());
    binding().watch(watched.chosen());
    binding().watch(watched.poster());
    binding().watch(watched.copy());
    binding().watch(watched.copyNote());
    binding().watch(watched.postedCopy());
    binding().watch(watched.posterVersion());
    binding().watch(watched.postedPicture());
    binding().watch(watched.progress());
    binding().watch(watched.drawing());
    binding().watch(watched.usesPlayground());
    binding().flush();
}

// Waits for the next turn of the event loop, so that heights changed by refresh() can be laid out
// before the scroll position is computed. By then the row may be hidden again, so that is tested
// late; passing this as context drops the call if the view is destroyed first.
void ImageGenView::showPictureRow() {
    QTimer::singleShot(0, this, [this] {
        if (pictureRow_->isVisible()) scrollIntoView(scroll_, pictureRow_, Align::bottom);
    });
}

// Sends all three fields as one copy. The guard matters during refresh(), which sets the headline
// before the subline: without it, the first signal would write the new headline back together with
// the old subline.
void ImageGenView::editCopy() {
    if (refreshing_ || !headline_) return;
    vel::ImageGenConfig::Poster copy{headline_->text().toStdString(), subline_->text().toStdString(),
                                     footer_->text().toStdString()};
    run()->setCopy(std::move(copy));
    binding().schedule();
}

void ImageGenView::refresh() {
    // Stays set until the last line, covering each setText() below. An early return added in
    // between would leave it set, and typing would no longer reach the run.
    refreshing_ = true;
    const auto& run = *this->run();
    const bool running = run.state().isRunning();
    const bool hasDrawn = run.hasDrawn();
    // Local copies, so every decision in this pass rests on the same values.
    const auto drawing = run.drawing().get();
    const auto images = run.images().get();
    const int chosen = run.chosen().get();
    const auto poster = run.poster().get();
    const bool makesPoster = run.config().poster.has_value();

    // Presets lock as soon as a step runs, while the request field locks only once something has
    // been drawn. The note explaining the lock waits until the run is idle.
    for (auto* button : presets_)
        button->setEnabled(!running && !hasDrawn);
    request_->setText(qtext(run.request().get()));
    request_->setEnabled(!hasDrawn);
    lockNote_->setVisible(hasDrawn && !running);

    const std::string prompt = run.prompt().get();
    promptBlock_->setVisible(!prompt.empty());
    promptNote_->setText(qtext(run.promptNote().get()));
    prompt_->setText(qtext(prompt));

    if (copyEditor_) {
        const auto copy = run.copy().get();
        const auto statuses = run.state().status().get();
        // Index 1 is the second step; the size test comes first so that a run with fewer steps is
        // not read past its end.
        const bool stepRunning = statuses.size() > 1 && statuses[1].kind == vel::StepStatus::Kind::running;
        const auto form = copySectionForm(copy.has_value(), stepRunning, !prompt.empty());
        copyEditor_->setVisible(form == CopySectionForm::editor);
        copyWriting_->setVisible(form == CopySectionForm::writing);
        if (copy) {
            copyNote_->setText(qtext(run.copyNote().get()));
            headline_->setText(qtext(copy->headline));
            subline_->setText(qtext(copy->subline));
            // QLineEdit::setText() moves the cursor to the end, which would disturb someone typing
            // in the middle of the text, so equal text is left alone.
            if (footer_->text() != qtext(copy->footer)) footer_->setText(qtext(copy->footer));
        }
        relay_->setVisible(run.posterIsStale());
        relay_->setEnabled(!running);
    }

    const auto status = run.statusLine();
    status_->setVisible(status.has_value());
    note_->setVisible(status.has_value());
    if (status) {
        status_->setText(qtext(*status));
        status_->setSymbol(drawing ? std::string("paintbrush.pointed")
                                   : std::string("checkmark.circle.fill"));
        status_->setColors(drawing ? Theme::label() : tint(), drawing ? Theme::label() : tint());
        note_->setText(qtext(run.drawingNote()));
    }

    // Slots appear together once drawing starts or a picture exists; those without a picture show
    // a placeholder.
    const bool showsSlots = drawing.has_value() || !images.empty();
    for (int index = 0; index < static_cast<int>(slots_.size()); ++index) {
        auto* slot = slots_[static_cast<size_t>(index)];
        slot->setVisible(showsSlots);
        if (!showsSlots) continue;
        std::optional<QImage> image;
        // The list may be shorter than the row of slots while pictures are still arriving. The
        // look is chosen from both the count and whether this image loaded, so a picture that
        // failed to load can be told from one not yet made.
        if (index < static_cast<int>(images.size()))
            image = ImageBox::load(images[static_cast<size_t>(index)]);
        const auto look = imageSlotLook(index, images.size(), image.has_value(), drawing);
        slot->pickable = !drawing && !running;
        // Every slot receives the same progress, but the bar sits inside the drawing face, so
        // waiting slots do not show it. No picture carries the chosen border while drawing goes
        // on.
        slot->show(look, image, !drawing && chosen == index, run.progress().get(), run.seedLabel(index),
                   imageSlotMark(index, drawing, chosen, makesPoster, poster.has_value(),
                                 run.postedPicture().get()));
    }

    std::optional<QImage> posterImage;
    // A poster at version 0 is treated as not there yet, and one that yields no image leaves the
    // tile hidden.
    if (poster && run.posterVersion().get() > 0) posterImage = ImageBox::load(poster);
    posterTile_->setVisible(posterImage.has_value());
    if (posterImage) {
        posterTile_->setImage(posterImage);
        // sizeHint() is computed from the image just set, so this has to follow setImage(). A 3:4
        // poster becomes 315x420.
        posterTile_->setFixedSize(posterTile_->sizeHint());
        if (!posterZoom_) {
            posterZoom_ = Zoomable::attach(posterTile_, "poster", [tile = posterTile_] {
                return zoomCopyOf(tile->image().value_or(QImage()));
            });
        }
    } else if (posterZoom_) {
        delete posterZoom_;
        posterZoom_ = nullptr;
    }
    pictureRow_->setVisible(showsSlots || posterImage.has_value());
    const int version = run.posterVersion().get();
    // The row comes into view when it first shows, and again as each picture, its caption and the poster
    // arrive and make it taller.
    if ((showsSlots && (!rowShown_ || images.size() != shownImages_)) ||
        (posterImage && version != shownPosterVersion_))
        showPictureRow();
    rowShown_ = showsSlots;
    shownImages_ = images.size();
    // Remembered only when the poster really loaded; otherwise a failed load would count as seen
    // and the poster would not be scrolled to once it appears.
    if (posterImage) shownPosterVersion_ = version;
    // Once a step failed, the hint's place says which and names the bar's button that takes it again.
    if (const auto failed = failedStep(run.state()))
        hint_->setMessage("exclamationmark.triangle", qtext(failedStepText(run.state().scenario, *failed)));
    else if (const auto unavailable = run.drawingUnavailable())
        hint_->setMessage("paintbrush", qtext(*unavailable)); // only a computer that can draw is said to
    else
        hint_->setMessage("paintbrush",
                          qtext(pressTextFrom(run.state(), 1) + " 누르면 이 컴퓨터가 직접 그립니다"));
    // A step under way (the prompt being written) is not a start.
    hint_->setVisible(images.empty() && !drawing && !running);
    refreshing_ = false;
}

} // namespace dravik
