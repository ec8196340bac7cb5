#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/UI/Camera/CameraSheet.h"
#include "Dravik/UI/Components/BoxedImage.h"
#include "Dravik/UI/Components/FailureLine.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/InspectFlow.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace dravik {

class Card;
class FieldCards;
class Metric;
class PageButton;
class StreamText;
class SymbolLabel;

// One sample photo of the strip, a flat button: the picture filling 120 × 80 with rounded corners, framed
// in the tint while it is the chosen photo, over its title on one line.
class SampleTile : public QAbstractButton {
  public:
    SampleTile(QString title, std::optional<QImage> picture, QColor tint, QWidget* parent = nullptr);

    // The picture arrives after the tile: it is decoded off the main thread.
    void setPicture(std::optional<QImage> picture);
    void setOutlined(bool outlined);
    bool isOutlined() const { return outlined_; }
    bool hasPicture() const { return picture_.has_value(); }
    // The title as drawn: smaller when it would not fit, and cut only below the smallest size.
    QString shownTitle() const;
    // The title's pixel size as drawn.
    int titlePixelSize() const;

    static constexpr int pictureWidth = 120;
    static constexpr int pictureHeight = 80;
    // The narrowest a tile is drawn where the strip is short of room, its picture's shape kept.
    static constexpr int narrowestWidth = 90;
    static constexpr int spacing = 4;
    static constexpr double cornerRadius = 8;
    static constexpr double outlineWidth = 3;

    // The tile as drawn: pictureWidth wide unless the strip narrowed it.
    QSize sizeHint() const override;
    // Draws the tile `width` wide (between narrowestWidth and pictureWidth), its picture as tall as its
    // shape wants.
    void setTileWidth(int width);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QFont titleFont() const;
    int pictureAreaHeight() const;

    int tileWidth_ = pictureWidth;

    std::optional<QImage> picture_;
    QColor tint_;
    bool outlined_ = false;
};

// The tile that opens the camera: its symbol over "카메라" on a rounded ground.
class CameraTile : public QAbstractButton {
  public:
    explicit CameraTile(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {100, 96}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The shown photo with a frame per examined person; files dropped on it go to `onDrop`, in the drop's
// order, while `accepting` says yes.
class InspectPhoto : public BoxedImage {
  public:
    explicit InspectPhoto(QWidget* parent = nullptr);

    std::function<bool()> accepting;
    std::function<void(const std::vector<std::filesystem::path>& files)> onDrop;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    bool accepts(const QMimeData* data) const;
};

// The photo inspection screen: the sample strip with the camera tile over the photo, each examined person
// framed; on the right the description with its questions, the site check's figures, verdict and people,
// or the product form with its texts. It writes the chosen photo and the question to the run and starts
// only the answer step; the other steps start from the demo window.
class InspectView : public FlowScreenBase<vel::InspectRun> {
  public:
    InspectView(std::shared_ptr<vel::InspectRun> run, QColor tint, QWidget* parent = nullptr);

    // Starts step 2 alone when the run can answer and a question is typed; otherwise nothing.
    void ask();
    // Opens the camera sheet, unless it is open or a step runs; the photo it takes becomes the run's own.
    void openCamera();
    // The cameras the sheet's showings use instead of the machine's; for tests.
    void setCameraBackends(CameraSheet::MakeBackend makeBackend) { cameraBackends_ = std::move(makeBackend); }

    QWidget* strip() const { return strip_; }
    const std::vector<SampleTile*>& tiles() const { return tiles_; }
    CameraTile* cameraTile() const { return cameraTile_; }
    InspectPhoto* photo() const { return photo_; }
    // Whether the camera sheet is shown, and the sheet while it is.
    bool isCameraShown() const { return camera_; }
    CameraSheet* cameraSheet() const { return sheet_; }

    // describe
    StreamText* description() const { return description_; }
    Card* askCard() const { return askCard_; }
    QLineEdit* questionField() const { return questionField_; }
    PageButton* askButton() const { return askButton_; }
    std::vector<PageButton*> suggestionButtons() const;
    QWidget* answerBox() const { return answerBox_; }
    QLabel* askedLabel() const { return askedLabel_; }
    // Over a whole answer once its step failed after it: that the step failed, and its button.
    QLabel* answerFailure() const { return answerFailure_; }
    StreamText* answer() const { return answer_; }
    // ppe
    QLabel* siteHint() const { return siteHint_; }
    const std::vector<Metric*>& metrics() const { return metrics_; }
    QLabel* verdictLabel() const { return verdict_; }
    FieldCards* fieldCards() const { return fieldCards_; }
    std::vector<SymbolLabel*> personRows() const;
    // product
    const std::vector<StreamText*>& outputTexts() const { return outputTexts_; }
    QScrollArea* resultPanel() const { return results_; }

    static constexpr int resultPanelWidth = 470;
    static constexpr int answerSize = 18;
    static constexpr int descriptionSize = 19;
    static constexpr int verdictSize = 34;

  protected:
    void refresh() override;

  private:
    void buildStrip(QVBoxLayout* column);
    void buildDescribe(QVBoxLayout* panel);
    void buildSite(QVBoxLayout* panel);
    void buildProduct(QVBoxLayout* panel);
    void showStrip();
    void showPhoto();
    // The frames over the photo and, in the site check, the rows.
    void showPeople();
    void showDescribe();
    void showSite();
    void showProduct();
    void showSuggestions(const std::vector<std::string>& suggestions);
    void drop(const std::vector<std::filesystem::path>& files);

    QScrollArea* results_ = nullptr;
    // The texts last brought into view, so that only a text that changed moves the panel.
    std::string broughtAnswer_;
    bool broughtWhileAnswering_ = false;
    bool broughtFailure_ = false;
    std::vector<std::string> broughtOutputs_;

    QWidget* strip_ = nullptr;
    QHBoxLayout* stripRow_ = nullptr;
    std::vector<SampleTile*> tiles_;
    CameraTile* cameraTile_ = nullptr;
    InspectPhoto* photo_ = nullptr;
    bool camera_ = false;
    QPointer<CameraSheet> sheet_;
    CameraSheet::MakeBackend cameraBackends_;

    StreamText* description_ = nullptr;
    Card* askCard_ = nullptr;
    QLineEdit* questionField_ = nullptr;
    PageButton* askButton_ = nullptr;
    QWidget* suggestionRow_ = nullptr;
    QWidget* answerBox_ = nullptr;
    QLabel* askedLabel_ = nullptr;
    FailureLine* answerFailure_ = nullptr;
    StreamText* answer_ = nullptr;

    QLabel* siteHint_ = nullptr;
    QWidget* siteBody_ = nullptr;
    std::vector<Metric*> metrics_;
    QLabel* verdict_ = nullptr;
    FieldCards* fieldCards_ = nullptr;
    QVBoxLayout* personList_ = nullptr;

    FieldCards* productCards_ = nullptr;
    std::vector<StreamText*> outputTexts_;
    std::vector<QWidget*> outputBoxes_;

    // What is drawn now, so that a streamed text rebuilds nothing else.
    std::shared_ptr<const quarn::Image> shownPhoto_;
    std::optional<std::filesystem::path> shownURL_;
    bool photoDrawn_ = false;
    // A sample's picture is being decoded: its frame shows meanwhile.
    bool photoPending_ = false;
    std::vector<vel::PersonCheck> shownPeople_;
    bool peopleDrawn_ = false;
    std::vector<std::string> shownSuggestions_;
    bool suggestionsDrawn_ = false;
};

} // namespace dravik
