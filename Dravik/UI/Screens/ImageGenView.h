#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "Dravik/Model/Screens/ImageGenLook.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/ImageGenFlow.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace dravik {

class GrowingTextEdit;
class Pill;
class StartHint;
class SymbolLabel;
class Zoomable;

// A picture scaled to fit its width (never taller than `maxHeight`), corners rounded to 12, with a border
// drawn inside the edge when one is set. Main thread.
class RoundedPicture : public QWidget {
  public:
    explicit RoundedPicture(int maxHeight = 0, QWidget* parent = nullptr);
    void setImage(std::optional<QImage> image);
    void setBorder(std::optional<QColor> color);
    const std::optional<QImage>& image() const { return image_; }
    const std::optional<QColor>& border() const { return border_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // Where the picture is drawn: from the top left, as wide as the widget unless its height is less.
    QRectF pictureRect() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Keeps the "drawnArea" property (what the "크게 보기" button follows) on the drawn picture.
    void publishDrawnArea();

    int maxHeight_;
    std::optional<QImage> image_;
    std::optional<QColor> border_;
};

// One picture slot: the finished picture (a button choosing it), the box of a picture being drawn, or of
// one waiting its turn, with its caption row. Main thread.
class ImageSlot : public QWidget {
  public:
    ImageSlot(int index, QColor tint, QWidget* parent = nullptr);

    // Pictures and boxes stay this tall at most, so that the slots, their captions and the poster fit
    // on one screen with the request and the copy above them.
    static constexpr int maxHeight = 320;
    // The slot's widest: its picture (or the 4:3 box without one) at `maxHeight`.
    static int widestFor(const QSize& picture);

    ImageSlotLook look() const { return look_; }
    RoundedPicture* picture() const { return picture_; }
    QWidget* placeholder() const { return placeholder_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* stepsLabel() const { return steps_; }
    QLabel* caption() const { return caption_; }
    QLabel* seedCaption() const { return seed_; }
    Pill* pill() const { return pill_; }
    QLabel* pickHint() const { return pickHint_; }
    QLabel* placeholderCaption() const { return placeholderCaption_; }
    Zoomable* zoomable() const { return zoomable_; }

    std::function<void()> onPick;
    bool pickable = false;

    // Shows one look; `image` is the loaded picture for the filled look.
    void show(ImageSlotLook look, const std::optional<QImage>& image, bool chosenBorder,
              const std::optional<std::pair<int, int>>& progress, const std::optional<std::string>& seedLabel,
              const ImageSlotMark& mark);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The picture and the box take the height their width gives them.
    void fitHeights();

    int index_;
    QColor tint_;
    ImageSlotLook look_ = ImageSlotLook::waiting;
    RoundedPicture* picture_;
    QWidget* placeholder_;
    QWidget* drawingFace_;
    QWidget* waitingFace_;
    QProgressBar* bar_;
    QLabel* steps_;
    QWidget* captionRow_;
    QLabel* caption_;
    QLabel* seed_;
    Pill* pill_;
    QLabel* pickHint_;
    QLabel* placeholderCaption_;
    Zoomable* zoomable_ = nullptr;
};

// The picture and poster screen: presets and the request, the prompt, the poster copy editor, the drawing
// status, the two picture slots and the poster. Reads the run; its controls write the request, the chosen
// picture and the copy, and lay the poster again. Main thread.
class ImageGenView : public FlowScreenBase<vel::ImageGenRun> {
  public:
    ImageGenView(std::shared_ptr<vel::ImageGenRun> run, QColor tint, QWidget* parent = nullptr);

    const std::vector<QPushButton*>& presetButtons() const { return presets_; }
    GrowingTextEdit* requestField() const { return request_; }
    SymbolLabel* lockNote() const { return lockNote_; }
    QWidget* promptBlock() const { return promptBlock_; }
    QLabel* promptNote() const { return promptNote_; }
    SymbolLabel* promptText() const { return prompt_; }
    QWidget* copyEditor() const { return copyEditor_; }
    SymbolLabel* copyWriting() const { return copyWriting_; }
    QLabel* copyNote() const { return copyNote_; }
    QPushButton* relayButton() const { return relay_; }
    GrowingTextEdit* headlineField() const { return headline_; }
    GrowingTextEdit* sublineField() const { return subline_; }
    QLineEdit* footerField() const { return footer_; }
    SymbolLabel* statusText() const { return status_; }
    SymbolLabel* drawingNote() const { return note_; }
    const std::vector<ImageSlot*>& pictureSlots() const { return slots_; }
    RoundedPicture* posterTile() const { return posterTile_; }
    StartHint* startHint() const { return hint_; }

  protected:
    void refresh() override;

  private:
    void editCopy();
    // Brings the picture row's bottom into view once laid out.
    void showPictureRow();

    std::vector<QPushButton*> presets_;
    GrowingTextEdit* request_;
    SymbolLabel* lockNote_;
    QWidget* promptBlock_;
    QLabel* promptNote_;
    SymbolLabel* prompt_;
    QWidget* copyEditor_ = nullptr;
    SymbolLabel* copyWriting_ = nullptr;
    QLabel* copyNote_ = nullptr;
    QPushButton* relay_ = nullptr;
    GrowingTextEdit* headline_ = nullptr;
    GrowingTextEdit* subline_ = nullptr;
    QLineEdit* footer_ = nullptr;
    SymbolLabel* status_;
    SymbolLabel* note_;
    QScrollArea* scroll_;
    QWidget* pictureRow_;
    bool rowShown_ = false;
    size_t shownImages_ = 0;
    int shownPosterVersion_ = 0;
    std::vector<ImageSlot*> slots_;
    RoundedPicture* posterTile_;
    Zoomable* posterZoom_ = nullptr;
    StartHint* hint_;
    bool refreshing_ = false;
};

} // namespace dravik
