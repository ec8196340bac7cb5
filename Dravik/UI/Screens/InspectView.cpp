/*
 * Shows an inspection run: a strip of sample photos and the current photo on the left, and on the
 * right a results panel whose content depends on the run's mode. The constructor builds the
 * widgets once, with one build method per mode, and refresh() then fills them from the run through
 * the show method of the same mode, so the two switches must stay paired. Clicks, typing, camera
 * shots and dropped files write to the run, and the widgets follow from the values watched on it.
 * Several show methods remember what they drew last, so that a refresh rebuilds, reloads or
 * scrolls only after a real change.
 */
#include "Dravik/UI/Screens/InspectView.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/InspectLook.h"
#include "Dravik/Model/Screens/OCRLook.h"
#include "Dravik/UI/Components/Divider.h"
#include "Dravik/UI/Components/DroppedFiles.h"
#include "Dravik/UI/Components/FieldCards.h"
#include "Dravik/UI/Components/ImageBox.h"
#include "Dravik/UI/Components/ImageConversion.h"
#include "Dravik/UI/Components/RoundedGround.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Demo/Zoomable.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Screens/ReconcileView.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Visual/FlowLayout.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Flows/DroppedImage.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

using Mode = vel::InspectConfig::Mode;

constexpr double inspectBoxRadius = 12;
constexpr double inspectAnswerRadius = 10;
constexpr int inspectCameraCorner = 8;
// The title of a tile may shrink this far before it is cut.
constexpr double inspectTitleShrink = 0.8;
// Stands in for the answer both when the box is built and again in showDescribe() once a failure
// text no longer takes its place.
constexpr const char* answerPlaceholder = "사진을 다시 보는 중…";

// Empties a layout whose widgets are its direct items. A layout does not own the widgets it
// places, so the widget is deleted apart from its item; for a spacer widget() is null and that
// delete does nothing. Widgets inside a nested layout would be left behind.
void inspectClear(QLayout* layout) {
    while (layout->count() > 0) {
        QLayoutItem* item = layout->takeAt(0);
        delete item->widget();
        delete item;
    }
}

// A column on a rounded ground: the answer box on the faint tint, the output boxes on the secondary ground.
class InspectBox : public RoundedGround {
  public:
    // The colour and radius go to the ground; this class adds the column, which callers fill
    // through column().
    InspectBox(QColor ground, double radius, int spacing, QWidget* parent)
        : RoundedGround(std::move(ground), radius, parent) {
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(12, 12, 12, 12);
        column_->setSpacing(spacing);
        // As tall as its text at the width it gets: a cap at the size hint would cut a grown answer.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QVBoxLayout* column() const { return column_; }

  private:
    QVBoxLayout* column_;
};

// The strip of tiles: as tall as its tiles, and taller by the scroll bar only while one is needed.
class InspectStrip : public QScrollArea {
  public:
    // The vertical bar is off and the vertical policy is fixed because fitHeight() sets the exact
    // height; only sideways scrolling remains.
    explicit InspectStrip(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setBackgroundRole(QPalette::Window);
    }

    // The tiles are fitted first, since their width decides the content's size hint read right
    // after. Before setWidget() there is nothing to measure, so the call does nothing.
    void fitHeight() {
        if (!widget()) return;
        fitTiles();
        const QSize content = widget()->sizeHint();
        // With content 700 wide in a strip of 600, the bar's height is added below the tiles; at
        // 600 or less the strip is exactly as tall as its content.
        const bool scrolls = content.width() > width();
        setFixedHeight(content.height() + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0));
    }

  protected:
    // A new width means a new share for the tiles. The height set here may cause another resize,
    // but at an unchanged width the same numbers come out, so it settles.
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fitHeight();
    }

  private:
    // The photo tiles share the strip's width, down to their narrowest, so that the strip scrolls sideways
    // only where even that does not fit.
    void fitTiles() {
        std::vector<SampleTile*> tiles;
        auto* row = widget()->layout();
        const int spacing = row ? row->spacing() : 0;
        int others = 0;
        // Looks at the direct button children, not the layout items, so the stretches at both ends
        // of the row are not counted. A button that is no SampleTile keeps its own width, which is
        // taken off the room together with one gap.
        for (auto* child : widget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly)) {
            if (auto* tile = dynamic_cast<SampleTile*>(child))
                tiles.push_back(tile);
            else
                others += child->sizeHint().width() + spacing;
        }
        // Without sample tiles there is nothing to share out, and the division below would be by
        // zero.
        if (tiles.empty()) return;
        const int count = static_cast<int>(tiles.size());
        // For a strip of 640, gaps of 8, four tiles and one other button 100 wide: others is 108,
        // the gaps between tiles take 24, so room is 508 and each tile is offered 127. In a very
        // narrow strip the result can be negative; setTileWidth() then raises it to the narrowest
        // width.
        const int room = width() - others - spacing * (count - 1);
        const int each = room / count;
        for (auto* tile : tiles)
            tile->setTileWidth(each);
        // Lays the row out now instead of at the next turn of the event loop, so that fitHeight()
        // measures the new tile widths and not the old ones.
        if (row) row->activate();
    }
};

} // namespace

// The whole title is kept as the button's text and as its tooltip, so it can still be read where
// the painted one is cut. The fixed size policy makes sizeHint(), and through it setTileWidth(),
// decide the tile's size.
SampleTile::SampleTile(QString title, std::optional<QImage> picture, QColor tint, QWidget* parent)
    : QAbstractButton(parent), picture_(std::move(picture)), tint_(std::move(tint)) {
    setText(title);
    setToolTip(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Takes the picture once it has loaded; nullopt leaves the plain ground. The tile's size does not
// depend on the picture, so a repaint is enough.
void SampleTile::setPicture(std::optional<QImage> picture) {
    picture_ = std::move(picture);
    update();
}

// showStrip() calls this for each tile on every refresh, so an unchanged state must not cost a
// repaint.
void SampleTile::setOutlined(bool outlined) {
    if (outlined == outlined_) return;
    outlined_ = outlined;
    update();
}

// Tries the caption font one pixel smaller at a time until the title fits the tile's width. From a
// full size of 12 the limit is 9.6, cut to 9, so 12, 11, 10 and 9 are tried. If none fits, the
// font stays at the smallest and shownTitle() cuts the text.
QFont SampleTile::titleFont() const {
    QFont font = Theme::font(TextStyle::caption);
    const int full = font.pixelSize();
    for (int size = full; size >= static_cast<int>(full * inspectTitleShrink); --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(text()) <= width()) break;
    }
    return font;
}

// Measures with the same shrunken font that paintEvent() draws with; with another font the cut
// would fall in the wrong place.
QString SampleTile::shownTitle() const {
    return QFontMetrics(titleFont()).elidedText(text(), Qt::ElideRight, width());
}

int SampleTile::titlePixelSize() const {
    return titleFont().pixelSize();
}

// Scales the picture's height with the tile's width; adding half the divisor rounds to the nearest
// pixel. With a full picture of 120 by 90 and a width of 101, (9090 + 60) / 120 gives 76, where
// plain division gives 75. The title's line is measured at the full caption size, so tiles of one
// width are equally tall whether or not their titles shrink.
QSize SampleTile::sizeHint() const {
    const int picture = (pictureHeight * tileWidth_ + pictureWidth / 2) / pictureWidth;
    return {tileWidth_, picture + spacing + QFontMetrics(Theme::font(TextStyle::caption)).height()};
}

// Keeps the width between the narrowest and the full picture width, so callers may pass any share,
// even a negative one. updateGeometry() tells the row that the size hint changed; without it the
// tile would keep its old place and size.
void SampleTile::setTileWidth(int width) {
    const int shown = std::clamp(width, narrowestWidth, pictureWidth);
    if (shown == tileWidth_) return;
    tileWidth_ = shown;
    updateGeometry();
    update();
}

// The same rounding as in sizeHint(), but from the width the tile really has, so the painted
// picture and the reserved height agree once the tile is laid out.
int SampleTile::pictureAreaHeight() const {
    return (pictureHeight * width() + pictureWidth / 2) / pictureWidth;
}

void SampleTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled()) painter.setOpacity(0.5);
    const QRectF area(0, 0, width(), pictureAreaHeight());
    QPainterPath clip;
    clip.addRoundedRect(area, cornerRadius, cornerRadius);
    if (picture_) {
        // The clip is for the picture alone: unless the painter is restored, it would also cut off
        // the title, which lies below the clipped area.
        painter.save();
        painter.setClipPath(clip);
        // Filling the area, cut evenly on the longer side.
        const QSizeF size = QSizeF(picture_->size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        // Centres the scaled picture on the area, and the clip removes what sticks out. A square
        // picture in an area of 120 by 90 grows to 120 by 120 and starts at y = -15, losing 15 at
        // the top and 15 at the bottom.
        const QRectF target(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2,
                            size.width(), size.height());
        painter.drawImage(target, *picture_);
        painter.restore();
    } else {
        painter.fillPath(clip, Theme::secondaryBackground());
    }
    if (outlined_) {
        // A pen paints to both sides of its path, so the path moves inwards by half the pen's
        // width to keep the outline within the picture area. The radius shrinks by the same amount
        // to stay parallel to the picture's corners.
        const double inset = outlineWidth / 2;
        QPainterPath frame;
        frame.addRoundedRect(area.adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                             cornerRadius - inset);
        painter.setPen(QPen(tint_, outlineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(frame);
    }
    const QFont font = titleFont();
    painter.setFont(font);
    painter.setPen(Theme::label());
    // The title gets what is left under the picture and the gap, aligned to the top, so a title in
    // a smaller font still starts at the same height as its neighbours'.
    const QRectF line(0, area.height() + spacing, width(), height() - area.height() - spacing);
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, shownTitle());
    // The screen check reads the title's colours where it lies, under the picture.
    setProperty("drawnTextColor", Theme::label());
    setProperty("drawnTextRect", line.toRect());
}

// The text is the caption paintEvent() draws; the symbol is painted by hand there and only marked
// here.
CameraTile::CameraTile(QWidget* parent) : QAbstractButton(parent) {
    setText("카메라");
    SymbolIcon::markSymbol(this, "camera.fill");
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CameraTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    QPainterPath ground;
    ground.addRoundedRect(QRectF(rect()), inspectCameraCorner, inspectCameraCorner);
    painter.fillPath(ground, Theme::secondaryBackground());
    const int symbolSize = Theme::pixelSize(TextStyle::title);
    const QFont caption = Theme::font(TextStyle::caption);
    const int captionHeight = QFontMetrics(caption).height();
    const int gap = 6;
    // Centres symbol, gap and caption as one block: in a tile 100 high with a symbol of 28 and a
    // caption of 14, the block is 48 and starts at 26.
    const int top = (height() - symbolSize - gap - captionHeight) / 2;
    // The symbol is made for the device's pixel ratio, so that it stays sharp on dense screens.
    const QPixmap symbol =
        SymbolIcon::pixmap("camera.fill", symbolSize, Theme::label(), painter.device()->devicePixelRatioF());
    painter.drawPixmap(QPointF((width() - symbolSize) / 2.0, top), symbol);
    painter.setFont(caption);
    painter.setPen(Theme::label());
    painter.drawText(QRectF(0, top + symbolSize + gap, width(), captionHeight), Qt::AlignCenter, text());
}

// Starts with a null image and no frames; showPhoto() and showPeople() supply them. Qt sends a
// widget no drag events unless it accepts drops.
InspectPhoto::InspectPhoto(QWidget* parent) : BoxedImage(QImage(), {}, parent) {
    setObjectName("inspectPhoto");
    setAcceptDrops(true);
}

// Without an `accepting` callback nothing is refused on its account. The test looks only for URLs
// in the data, not at what they point to, as the file is not read during a drag.
bool InspectPhoto::accepts(const QMimeData* data) const {
    if (accepting && !accepting()) return false;
    return data && data->hasUrls();
}

void InspectPhoto::dragEnterEvent(QDragEnterEvent* event) {
    if (accepts(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Asked again on each move, since a step of the run may start while the drag is already over the
// photo.
void InspectPhoto::dragMoveEvent(QDragMoveEvent* event) {
    if (accepts(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Tests once more at the moment of dropping, and also refuses URLs that yield no files, which the
// drag events cannot tell apart.
void InspectPhoto::dropEvent(QDropEvent* event) {
    const auto files = droppedFiles(event->mimeData());
    if (!accepts(event->mimeData()) || files.empty()) {
        event->ignore();
        return;
    }
    // Accepted at once; the photo arrives later, or not at all when the file is none.
    event->acceptProposedAction();
    if (onDrop) onDrop(files);
}

// The parameter `run` is moved into the base here, so the body reaches the run through
// this->run(); the bare name would mean the emptied parameter.
InspectView::InspectView(std::shared_ptr<vel::InspectRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent) {
    setObjectName("inspectView");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(this);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    column->addStretch(0);
    buildStrip(column);
    photo_ = new InspectPhoto(left);
    // Read at each drag event, not once, so the photo refuses drops as soon as a step runs and
    // takes them again afterwards.
    photo_->accepting = [this] { return !this->run()->state().isRunning(); };
    photo_->onDrop = [this](const std::vector<std::filesystem::path>& files) { drop(files); };
    // The presenter can enlarge the photo: a second picture with the same image and frames.
    Zoomable::attach(photo_, "photo", [photo = QPointer<InspectPhoto>(photo_)]() -> std::unique_ptr<QWidget> {
        // The enlarged copy is made on demand, when the photo may already be gone; the guarded
        // pointer then yields no picture. It takes the image and frames as they are at that
        // moment.
        if (!photo) return nullptr;
        return std::make_unique<BoxedImage>(photo->image(), photo->boxes());
    });
    column->addWidget(photo_, 1);
    // Without a photo the strip sits in the middle of the column.
    column->addStretch(0);
    row->addWidget(left, 1);

    row->addWidget(divider(Qt::Vertical, this));

    auto* scroll = new QScrollArea(this);
    // Kept for showDescribe() and showProduct(), which scroll this panel to newly written text.
    results_ = scroll;
    scroll->setObjectName("inspectResults");
    scroll->setFixedWidth(resultPanelWidth);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* body = new QWidget;
    auto* panel = new QVBoxLayout(body);
    panel->setContentsMargins(20, 20, 20, 20);
    panel->setSpacing(14);
    // Only the widgets of the run's own mode are built. refresh() switches on the same mode, and
    // must, because the show method of another mode would reach for widgets that were not made.
    switch (this->run()->config().mode) {
    case Mode::describe:
        buildDescribe(panel);
        break;
    case Mode::ppe:
        buildSite(panel);
        break;
    case Mode::product:
        buildProduct(panel);
        break;
    }
    // The panel's content stays at the top, however short.
    panel->addStretch(1);
    scroll->setWidget(body);
    row->addWidget(scroll);

    // Values the show methods read from the run are watched here. The flush comes last, so that
    // whatever it sets off finds all the widgets built.
    const auto& watched = *this->run();
    binding().watch(watched.selected());
    binding().watch(watched.custom());
    binding().watch(watched.image());
    binding().watch(watched.people());
    binding().watch(watched.result());
    binding().watch(watched.description());
    binding().watch(watched.question());
    binding().watch(watched.answer());
    binding().watch(watched.asked());
    binding().watch(watched.outputs());
    binding().flush();
}

// Fills the strip with one tile per configured sample, in the order of the configuration, then the
// camera tile. A tile's place in tiles_ is the sample's index, which the click handler writes and
// showStrip() compares. The stretches at both ends centre a row narrower than the strip.
void InspectView::buildStrip(QVBoxLayout* column) {
    auto* strip = new InspectStrip(column->parentWidget());
    strip->setObjectName("inspectSamples");
    auto* content = new QWidget;
    stripRow_ = new QHBoxLayout(content);
    stripRow_->setContentsMargins(0, 0, 0, 0);
    stripRow_->setSpacing(8);
    stripRow_->addStretch(1);
    const auto& samples = run()->config().samples;
    for (size_t index = 0; index < samples.size(); ++index) {
        auto* tile = new SampleTile(qtext(samples[index].title), std::nullopt, tint(), content);
        tile->setObjectName("inspectSample");
        try {
            // The picture arrives later, perhaps after the tile is gone, so the callback holds a
            // guarded pointer. Until then the tile shows its plain ground.
            ImageBox::loadLater(run()->sampleURL(samples[index]),
                                [tile = QPointer<SampleTile>(tile)](std::optional<QImage> picture) {
                                    if (tile) tile->setPicture(std::move(picture));
                                });
        } catch (const quarn::QuarnError&) {
            // A name that leaves the images folder has no picture: the title alone.
        }
        QObject::connect(tile, &QAbstractButton::clicked, this, [this, index] {
            // The custom photo has to be dropped too: showPhoto() prefers it to any sample, and
            // showStrip() outlines no tile while one is set.
            run()->setCustom(nullptr);
            run()->setSelected(static_cast<int64_t>(index));
        });
        stripRow_->addWidget(tile, 0, Qt::AlignTop);
        tiles_.push_back(tile);
    }
    cameraTile_ = new CameraTile(content);
    cameraTile_->setObjectName("inspectCamera");
    QObject::connect(cameraTile_, &QAbstractButton::clicked, this, [this] { openCamera(); });
    stripRow_->addWidget(cameraTile_, 0, Qt::AlignTop);
    stripRow_->addStretch(1);
    strip->setWidget(content);
    // Needs the content widget set on the line above, or it would return without giving the strip
    // a height.
    strip->fitHeight();
    strip_ = strip;
    column->addWidget(strip_);
}

// Builds two cards, the description and the question with its suggestions and answer. The texts
// start empty and showDescribe() fills them. Asking by button, Return or suggestion ends in ask().
void InspectView::buildDescribe(QVBoxLayout* panel) {
    auto* body = panel->parentWidget();
    auto* descriptionColumn = new QWidget;
    // As wide as the card: the text wraps at the card's width.
    descriptionColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* described = new QVBoxLayout(descriptionColumn);
    described->setContentsMargins(0, 0, 0, 0);
    described->setSpacing(10);
    described->addWidget(new SectionTitle("사진 설명", std::string("text.viewfinder"), descriptionColumn));
    description_ = new StreamText({}, descriptionSize, {}, descriptionColumn);
    description_->setObjectName("inspectDescription");
    described->addWidget(description_);
    auto* descriptionCard = new Card(16, descriptionColumn, body);
    // As tall as the text at the card's width: a card capped at its size hint cuts a text that grew while
    // the card was hidden or narrower.
    descriptionCard->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    panel->addWidget(descriptionCard);

    auto* askColumn = new QWidget;
    askColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* asking = new QVBoxLayout(askColumn);
    asking->setContentsMargins(0, 0, 0, 0);
    asking->setSpacing(12);
    asking->addWidget(new SectionTitle("사진에 질문", std::string("questionmark.bubble"), askColumn));
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    questionField_ = new QLineEdit(askColumn);
    questionField_->setObjectName("inspectQuestion");
    questionField_->setPlaceholderText("이 사진에 대해 물어보세요");
    questionField_->setFont(Theme::font(TextStyle::title3));
    // textEdited fires for the user's typing but not for setText(), so the text showDescribe()
    // puts into the field is not written back to the run.
    QObject::connect(questionField_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { run()->setQuestion(text.toStdString()); });
    QObject::connect(questionField_, &QLineEdit::returnPressed, this, [this] { ask(); });
    fieldRow->addWidget(questionField_, 1);
    askButton_ = new PageButton("묻기", PageButton::Style::prominent, tint(), false, askColumn);
    askButton_->setObjectName("inspectAsk");
    QObject::connect(askButton_, &QPushButton::clicked, this, [this] { ask(); });
    fieldRow->addWidget(askButton_);
    asking->addLayout(fieldRow);
    suggestionRow_ = new QWidget(askColumn);
    // The layout attaches itself to the row; showSuggestions() and suggestionButtons() reach it
    // through suggestionRow_->layout().
    new FlowLayout(6, suggestionRow_);
    asking->addWidget(suggestionRow_);

    QColor faint = tint();
    faint.setAlphaF(0.08);
    auto* answerBox = new InspectBox(faint, inspectAnswerRadius, 6, askColumn);
    answerBox->setObjectName("inspectAnswerBox");
    askedLabel_ = textLabel({}, TextStyle::callout, tint(), QFont::DemiBold, answerBox);
    askedLabel_->setWordWrap(true);
    answerBox->column()->addWidget(askedLabel_);
    // Placed above the answer, because a whole answer may stay on show while the step that
    // followed it failed.
    answerFailure_ = new FailureLine("inspectAnswerFailure", answerBox);
    answerBox->column()->addWidget(answerFailure_);
    answer_ = new StreamText({}, answerSize, answerPlaceholder, answerBox);
    answer_->setObjectName("inspectAnswer");
    answerBox->column()->addWidget(answer_);
    answerBox_ = answerBox;
    asking->addWidget(answerBox_);
    askCard_ = new Card(16, askColumn, body);
    askCard_->setObjectName("inspectAskCard");
    askCard_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    panel->addWidget(askCard_);
}

// Builds the hint shown before there is anything to report and, as a separate body, the counts,
// verdict, fields and list of people. showSite() shows one or the other.
void InspectView::buildSite(QVBoxLayout* panel) {
    auto* body = panel->parentWidget();
    const auto& steps = run()->state().scenario.steps;
    // The hint names the second step; a scenario with fewer than two gives an empty title instead
    // of an access past the end.
    siteHint_ = textLabel(qtext(InspectLook::siteHint(steps.size() > 1 ? steps[1].title : std::string())),
                          TextStyle::body, Theme::secondaryLabel(), QFont::Normal, body);
    siteHint_->setObjectName("inspectHint");
    siteHint_->setWordWrap(true);
    panel->addWidget(siteHint_);

    siteBody_ = new QWidget(body);
    auto* site = new QVBoxLayout(siteBody_);
    site->setContentsMargins(0, 0, 0, 0);
    site->setSpacing(14);
    auto* tileRow = new QHBoxLayout;
    tileRow->setSpacing(8);
    // The order matters: showSite() fills these by position from InspectLook::tiles(), so a title
    // moved here must move there as well.
    for (const char* title : {"사람", "안전모 미착용", "조끼 미착용", "판단 불가"}) {
        auto* metric = new Metric(title, "0", tint(), siteBody_);
        metric->setObjectName("inspectMetric");
        tileRow->addWidget(metric);
        metrics_.push_back(metric);
    }
    site->addLayout(tileRow);
    QFont heavy = Theme::font(TextStyle::body, QFont::ExtraBold);
    // The theme's body font gives family and weight; its size is replaced by the verdict's own.
    heavy.setPixelSize(verdictSize);
    verdict_ = textLabel({}, heavy, Theme::label(), siteBody_);
    verdict_->setObjectName("inspectVerdict");
    verdict_->setWordWrap(true);
    site->addWidget(verdict_);
    fieldCards_ = new FieldCards(InspectLook::siteCardFields(run()->config().fields), std::nullopt, tint(), 1,
                                 siteBody_);
    site->addWidget(fieldCards_);
    auto* people = new QWidget(siteBody_);
    personList_ = new QVBoxLayout(people);
    personList_->setContentsMargins(0, 0, 0, 0);
    personList_->setSpacing(8);
    site->addWidget(people);
    panel->addWidget(siteBody_);
}

// Shows the result's fields, then one box per configured output; a configuration without outputs
// gets no boxes. outputTexts_ and outputBoxes_ grow together in the configuration's order, and
// showProduct() relies on that to match them by index.
void InspectView::buildProduct(QVBoxLayout* panel) {
    auto* body = panel->parentWidget();
    productCards_ = new FieldCards(run()->config().fields, std::nullopt, tint(), 1, body);
    panel->addWidget(productCards_);
    for (const auto& output : run()->config().outputs.value_or(std::vector<vel::ComposeOutput>{})) {
        auto* box = new InspectBox(Theme::secondaryBackground(), inspectBoxRadius, 6, body);
        box->setObjectName("inspectOutput");
        auto* title = textLabel(qtext(output.title), TextStyle::headline, tint(), QFont::DemiBold, box);
        title->setWordWrap(true);
        box->column()->addWidget(title);
        auto* text = new StreamText({}, answerSize, "마지막 단계에서 씁니다", box);
        box->column()->addWidget(text);
        outputTexts_.push_back(text);
        outputBoxes_.push_back(box);
        panel->addWidget(box);
    }
}

// Strip, photo and people are brought up to date in each mode; the rest belongs to the mode whose
// widgets the constructor built.
void InspectView::refresh() {
    showStrip();
    showPhoto();
    showPeople();
    switch (run()->config().mode) {
    case Mode::describe:
        showDescribe();
        break;
    case Mode::ppe:
        showSite();
        break;
    case Mode::product:
        showProduct();
        break;
    }
}

void InspectView::showStrip() {
    const auto& shown = *run();
    // Disabling the strip disables its tiles and the camera with it, so the photo cannot be
    // switched from there during a step; the tiles then paint at half opacity.
    strip_->setEnabled(!shown.state().isRunning());
    // A custom photo belongs to no tile, so none is outlined then, nor when the selected index
    // matches no sample.
    const bool custom = shown.custom().get() != nullptr;
    const int64_t selected = shown.selected().get();
    for (size_t index = 0; index < tiles_.size(); ++index)
        tiles_[index]->setOutlined(!custom && selected == static_cast<int64_t>(index));
}

// Picks the photo in order of preference: the custom one, then the run's loaded image, then the
// selected sample's file. The first two are in memory and shown at once; the file is loaded later.
void InspectView::showPhoto() {
    const auto& shown = *run();
    std::shared_ptr<const quarn::Image> picture = shown.custom().get();
    if (!picture) picture = shown.image().get();
    std::optional<std::filesystem::path> url;
    if (!picture) {
        if (const auto sample = shown.selectedSample()) {
            try {
                url = shown.sampleURL(*sample);
            } catch (const quarn::QuarnError&) {
                // No photo for a name that leaves the images folder.
            }
        }
    }
    // Pictures are compared by pointer, not by pixels, so a refresh with the same photo costs
    // nothing. photoDrawn_ forces the first pass, when an empty choice would equal the empty
    // starting values.
    if (!photoDrawn_ || picture != shownPhoto_ || url != shownURL_) {
        photoDrawn_ = true;
        shownPhoto_ = picture;
        shownURL_ = url;
        photoPending_ = false;
        if (picture) {
            photo_->setImage(toQImage(*picture));
        } else {
            // Clears the old photo at once, so that it does not stand under the new choice while
            // the file loads.
            photo_->setImage(QImage());
            // Keeps the still empty photo widget visible during loading; without a file nothing is
            // pending and it is hidden below.
            photoPending_ = url.has_value();
            ImageBox::loadLater(url, [view = QPointer<InspectView>(this), url](std::optional<QImage> image) {
                // Drops a load that came too late. If sample 0 is still loading when sample 1 is
                // picked, shownURL_ already names sample 1 and the picture of sample 0 is ignored,
                // as is any file once a picture from memory is shown.
                if (!view || view->shownPhoto_ || view->shownURL_ != url) return;
                view->photoPending_ = false;
                // A file that gave no picture becomes a null image, which the next line hides.
                view->photo_->setImage(image.value_or(QImage()));
                view->photo_->setVisible(!view->photo_->image().isNull());
            });
        }
    }
    // Without a photo there is nothing to frame or drop on.
    photo_->setVisible(photoPending_ || !photo_->image().isNull());
}

// Draws the frames on the photo in any mode, and the list of people only where buildSite() made
// one. Equal people leave both as they are; peopleDrawn_ lets the first pass through even when
// there are none.
void InspectView::showPeople() {
    const auto people = run()->people().get();
    if (peopleDrawn_ && people == shownPeople_) return;
    peopleDrawn_ = true;
    shownPeople_ = people;
    std::vector<BoxedImage::Box> boxes;
    for (const auto& person : InspectLook::personBoxes(people)) {
        const auto& box = person.box;
        boxes.push_back(
            {QRectF(box.x, box.y, box.width, box.height), Theme::color(person.color), qtext(person.label)});
    }
    photo_->setBoxes(std::move(boxes));
    if (!personList_) return;
    // The rows are rebuilt from scratch, so old ones must go first or they would pile up above the
    // new ones.
    inspectClear(personList_);
    for (size_t index = 0; index < people.size(); ++index) {
        const auto line = InspectLook::personRow(index, people[index]);
        auto* label =
            new SymbolLabel(qtext(line.text), std::string(line.mark.symbol), Theme::font(TextStyle::callout),
                            Theme::label(), Theme::color(line.mark.tint), personList_->parentWidget());
        label->setObjectName("inspectPerson");
        label->setWrapping();
        personList_->addWidget(label);
    }
}

void InspectView::showDescribe() {
    const auto& shown = *run();
    const auto& state = shown.state();
    const auto status = state.status().get();
    const auto& steps = state.scenario.steps;
    description_->setPlaceholder(qtext(
        InspectLook::descriptionPlaceholder(status, steps.size() > 1 ? steps[1].title : std::string())));
    // Once describing failed, its place says so and names the button (the placeholder), whatever part of the
    // description had arrived: a failed description is never a whole one.
    description_->setText(failureText(state, 1) ? std::string() : shown.description().get());

    const bool canAsk = shown.canAsk();
    const bool answering = InspectLook::answerRunning(status);
    const std::string question = shown.question().get();
    const auto asked = shown.asked().get();
    // Once the answering step failed, an answer that stopped part-way is none; a whole one (the step failed
    // after it, saving) stands, with the words of the failure over it.
    const auto answerFailure = failureText(state, 2);
    // An answer is whole when the question last answered is the one last asked. If the run asked
    // "A" and answered "A" before step 2 failed, the text stays; if answered() still holds an
    // earlier question, the text is a fragment and is blanked on the next line.
    const bool answerWhole = asked && shown.answered().get() == asked;
    const std::string answer = answerFailure && !answerWhole ? std::string() : shown.answer().get();
    askCard_->setVisible(InspectLook::showsAskCard(canAsk, answering, answer));
    // Set only when it differs: setText() moves the cursor to the end, which would disturb someone
    // typing in the middle of the question.
    if (questionField_->text().toStdString() != question) questionField_->setText(qtext(question));
    askButton_->setEnabled(InspectLook::canSubmit(canAsk, question));
    // The buttons are rebuilt only when the suggestions change, so their enabled state is set
    // apart, on each refresh.
    showSuggestions(shown.suggestedQuestions());
    for (auto* button : suggestionButtons())
        button->setEnabled(canAsk);
    // A failure counts for showing the box only when something was asked.
    answerBox_->setVisible(
        InspectLook::showsAnswerBox(answering, answer, answerFailure.has_value() && asked.has_value()));
    askedLabel_->setText(qtext(InspectLook::askedLine(asked, question)));
    answer_->setPlaceholder(answerFailure ? qtext(*answerFailure) : QString::fromUtf8(answerPlaceholder));
    answer_->setText(answer);
    answer_->setProperty("finished", answerFailure && answerWhole);
    answerFailure_->showOver(answerFailure, answer);
    // Again when the answering ends or fails: the box may have been laid out anew meanwhile.
    const bool failed = answerFailure.has_value();
    // Scrolls only after the answer, the answering or the failure changed; otherwise each refresh
    // would pull back a reader who had scrolled away.
    if (answer != broughtAnswer_ || answering != broughtWhileAnswering_ || failed != broughtFailure_) {
        broughtAnswer_ = answer;
        broughtWhileAnswering_ = answering;
        broughtFailure_ = failed;
        // An empty answer is worth scrolling to only when the box shows a failure. isVisibleTo()
        // also takes a hidden ask card into account, yet does not need the screen itself to be
        // visible.
        if (!answer.empty() || (failed && answerBox_->isVisibleTo(this)))
            bringIntoView(results_, answerBox_, answerBox_);
    }
}

void InspectView::showSuggestions(const std::vector<std::string>& suggestions) {
    // The flag lets the first pass through even for an empty list, which would equal the empty
    // starting value.
    if (suggestionsDrawn_ && suggestions == shownSuggestions_) return;
    suggestionsDrawn_ = true;
    shownSuggestions_ = suggestions;
    inspectClear(suggestionRow_->layout());
    for (const auto& suggestion : suggestions) {
        auto* button =
            new PageButton(qtext(suggestion), PageButton::Style::bordered, tint(), false, suggestionRow_);
        button->setObjectName("inspectSuggestion");
        QObject::connect(button, &QPushButton::clicked, this, [this, suggestion] {
            // The question goes into the run first, because ask() tests and sends the run's
            // question, not the button's text. The handler keeps its own copy of the suggestion.
            run()->setQuestion(suggestion);
            ask();
        });
        suggestionRow_->layout()->addWidget(button);
    }
}

// Shows either the hint or the body with the results. The body's widgets are filled even while it
// is hidden, so they are up to date when it appears.
void InspectView::showSite() {
    const auto& shown = *run();
    const bool hint = InspectLook::showsSiteHint(shown);
    siteHint_->setVisible(hint);
    const auto& steps = shown.state().scenario.steps;
    siteHint_->setText(qtext(InspectLook::siteHint(shown.state().status().get(),
                                                   steps.size() > 1 ? steps[1].title : std::string())));
    siteBody_->setVisible(!hint);
    const auto result = shown.result().get();
    const auto tiles = InspectLook::tiles(result, InspectLook::countsOf(shown));
    for (size_t index = 0; index < metrics_.size(); ++index) {
        // With fewer tiles than metrics the surplus metrics are hidden and skipped, so
        // tiles[index] stays in range.
        const bool present = index < tiles.size();
        metrics_[index]->setVisible(present);
        if (!present) continue;
        const auto& tile = tiles[index];
        metrics_[index]->setValue(qtext(tile.value),
                                  tile.tone.usesTint ? tint() : Theme::color(tile.tone.color));
    }
    const auto verdict = InspectLook::verdict(result);
    // Without a verdict the label is hidden, and its old text is left in place until there is a
    // new one.
    verdict_->setVisible(verdict.has_value());
    if (verdict) {
        verdict_->setText(qtext(verdict->text));
        setTextColor(verdict_, Theme::color(verdict->color));
    }
    fieldCards_->setValue(result);
    // With no fields left for the cards, the empty widget is hidden so that it takes no room in
    // the column.
    fieldCards_->setVisible(!InspectLook::siteCardFields(shown.config().fields).empty());
}

void InspectView::showProduct() {
    const auto& shown = *run();
    productCards_->setValue(shown.result().get());
    const auto outputs = shown.outputs().get();
    const auto configured = shown.config().outputs.value_or(std::vector<vel::ComposeOutput>{});
    std::vector<std::string> texts;
    // Outputs are found by the configured id at the same index as the text. One not written yet is
    // taken as empty, so `texts` keeps one entry per box and its indexes fit outputBoxes_.
    for (size_t index = 0; index < outputTexts_.size() && index < configured.size(); ++index) {
        const auto found = outputs.find(configured[index].id);
        texts.push_back(found == outputs.end() ? std::string() : found->second);
        outputTexts_[index]->setText(texts.back());
    }
    // As with the answer, the panel moves only when some text changed.
    if (texts != broughtOutputs_) {
        broughtOutputs_ = texts;
        // From the first text written to the last.
        QWidget* first = nullptr;
        QWidget* last = nullptr;
        // For the texts "", "a" and "b", first is the second box and last the third. If all are
        // empty, first stays null and nothing scrolls.
        for (size_t index = 0; index < texts.size(); ++index) {
            if (texts[index].empty()) continue;
            if (!first) first = outputBoxes_[index];
            last = outputBoxes_[index];
        }
        if (first) bringIntoView(results_, first, last);
    }
}

// Sends the run's current question. The test is repeated here because Return in the field arrives
// even while the button is disabled, and a suggestion's click comes here as well.
void InspectView::ask() {
    const auto& shown = *run();
    if (!InspectLook::canSubmit(shown.canAsk(), shown.question().get())) return;
    // Only the answer: the run goes no further by itself.
    run()->startWork(2, [] { return false; });
}

void InspectView::openCamera() {
    // Allows one sheet at a time, and none while a step runs, since a new photo would not be taken
    // then.
    if (sheet_ || run()->state().isRunning()) return;
    auto onSnap = [this](std::shared_ptr<const quarn::Image> picture) {
        // Tested again at the shutter, as a step may have started since the sheet opened. The
        // sheet closes whether or not the picture was taken over.
        if (InspectLook::takesNewPhoto(run()->state().isRunning())) run()->setCustom(std::move(picture));
        if (sheet_) sheet_->close();
    };
    // Given backends are handed to the sheet; otherwise it is made by the constructor that takes
    // none.
    auto* sheet = cameraBackends_ ? new CameraSheet(std::move(onSnap), cameraBackends_, this)
                                  : new CameraSheet(std::move(onSnap), this);
    sheet->setObjectName("inspectCameraSheet");
    sheet->setWindowTitle("카메라");
    // The sheet deletes itself on closing, however it is closed, so nothing here has to delete it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Closed by the shutter, "취소", Escape or the window's own button alike.
    QObject::connect(sheet, &QDialog::finished, this, [this] { camera_ = false; });
    sheet_ = sheet;
    camera_ = true;
    sheet->show();
}

// Takes one file out of those dropped and does nothing if none qualifies. Loading ends later, so
// the callback captures nothing of this screen and works on the run it is handed.
void InspectView::drop(const std::vector<std::filesystem::path>& files) {
    const auto file = OCRLook::droppedFile(files);
    if (!file) return;
    // The photo reaches the run even when this screen is gone by then, unless a step started meanwhile.
    vel::loadDroppedImage(run(), *file,
                          [](vel::DemoRun& target, std::shared_ptr<const quarn::Image> picture) {
                              if (!InspectLook::takesNewPhoto(target.state().isRunning())) return;
                              // The cast holds because the run handed to loadDroppedImage() above
                              // is this screen's InspectRun.
                              static_cast<vel::InspectRun&>(target).setCustom(std::move(picture));
                          });
}

// Returns the buttons in the order shown, read from the layout itself, so the list cannot lag
// behind showSuggestions(). Modes without a suggestion row give an empty list.
std::vector<PageButton*> InspectView::suggestionButtons() const {
    std::vector<PageButton*> buttons;
    if (!suggestionRow_) return buttons;
    for (int index = 0; index < suggestionRow_->layout()->count(); ++index) {
        if (auto* button = dynamic_cast<PageButton*>(suggestionRow_->layout()->itemAt(index)->widget()))
            buttons.push_back(button);
    }
    return buttons;
}

// Reads the rows from the layout in the order of the run's people; without a list, in the modes
// other than the site's, the result is empty.
std::vector<SymbolLabel*> InspectView::personRows() const {
    std::vector<SymbolLabel*> rows;
    if (!personList_) return rows;
    for (int index = 0; index < personList_->count(); ++index) {
        if (auto* row = dynamic_cast<SymbolLabel*>(personList_->itemAt(index)->widget())) rows.push_back(row);
    }
    return rows;
}

} // namespace dravik
