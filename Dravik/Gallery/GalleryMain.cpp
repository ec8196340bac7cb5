// dravik-gallery: draws every visual piece in every variant as PNG pictures, for review by eye.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Dravik/Gallery/ComponentFixtures.h"
#include "Dravik/Gallery/GalleryScreens.h"
#include "Dravik/Gallery/GallerySession.h"
#include "Dravik/Gallery/MeasureFixtures.h"
#include "Dravik/Gallery/ScreenKitGallery.h"
#include "Dravik/Model/Pages/MacCardLines.h"
#include "Dravik/Model/Demo/MachineReadings.h"
#include "Dravik/Model/Demo/MeasureGrouping.h"
#include "Dravik/Model/Pages/PackageLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/UI/Visual/AdaptiveGrid.h"
#include "Dravik/UI/Visual/Card.h"
#include "Dravik/UI/Components/FlowScreenBase.h"
#include "Dravik/UI/Components/BoxedImage.h"
#include "Dravik/UI/Components/FieldCards.h"
#include "Dravik/UI/Components/ImageBox.h"
#include "Dravik/UI/Components/LineSpinner.h"
#include "Dravik/UI/Components/PlaybackBar.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Components/TranscriptBubbles.h"
#include "Dravik/UI/Demo/MeasureList.h"
#include "Dravik/UI/Demo/SidePanel.h"
#include "Dravik/UI/Visual/FlowLayout.h"
#include "Dravik/UI/Pages/MacCard.h"
#include "Dravik/UI/Pages/PackageCard.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Prepare/PrepareSheet.h"
#include "Dravik/UI/Shell/QtMainQueue.h"
#include "Dravik/UI/Prepare/ReadinessChip.h"
#include "Dravik/UI/Prepare/ResourceRow.h"
#include "Dravik/UI/Pages/ScenarioCard.h"
#include "Dravik/UI/Pages/ScenarioSheet.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Visual/UnavailableView.h"
#include "Dravik/UI/Pages/VoiceToolCard.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/SystemErrorText.h"
#include "VelCore/Catalog/FlowKind.h"
#include "VelCore/Catalog/VelPackage.h"

namespace {

// A raw string, so its line breaks print as they stand, and it ends with one; the callers add
// none. main sends it to stdout for help and to stderr after an error message. The list of pieces
// is kept by hand and has to be extended when a draw function is added.
const char* const galleryUsage = R"(사용법: dravik-gallery --out 폴더

화면 조각(Pill, ReadinessChip, Card, SectionTitle, SymbolLabel, UnavailableView, Spinner,
AdaptiveGrid, FlowLayout, 기호, 색, 글꼴, 앱 아이콘, 준비 시트의 여섯 모양, 자원 줄의 모든 상태,
음성 모델 카드)과 흐름 화면 구성 요소(StreamText, LineSpinner, TranscriptBubbles, FieldCards,
BoxedImage, StartHint, PlaybackBar, WritingCard, MicBar, PdfPreview, DrawingPad, 공용 컨트롤), 시연 창의
측정 목록(네 가지 묶기)과 옆 칸, 홈과 패키지 화면 조각(패키지 카드, 시나리오 카드, 시나리오 시트, 이 컴퓨터 카드),
업데이트 화면(띠, 덮개, 서버가 뒤처진 경고, 채널 메뉴), 정보 창, 임대 배너, 시연 창의 머리말·단계 막대·조작 막대·메모를
모든 모양으로 그려 폴더에 PNG로 저장한다.
)";

// One Gallery is passed by reference through the draw functions. A picture that cannot be written
// does not stop the run: it only raises the failure count, which main turns into the exit status
// at the end.
struct Gallery {
    // Has to exist before the first save, as saving a picture creates no folder; main makes it
    // before it builds the Gallery.
    std::filesystem::path folder;
    // Counts files written, not different names: two pieces saved under one name leave one file
    // but count as two.
    int written = 0;
    // Counts more than failed writes. drawImages adds one when its picture does not load, and main
    // adds one when a fixture throws.
    int failed = 0;

    // Puts `piece` on a window-coloured page `width` wide (its own width when 0) and saves it.
    void save(const std::string& name, QWidget* piece, int width = 0) {
        // The page lives on the stack and becomes the parent of the piece through the layout, so
        // the piece is deleted when save returns. Callers pass a parentless widget made with new
        // and must not touch it afterwards.
        QWidget page;
        page.setAutoFillBackground(true);
        page.setWindowTitle(QString::fromStdString(name));
        auto* layout = new QVBoxLayout(&page);
        // These 16 points on the left and the right are the 32 added to the width below. If one
        // changes, the other must change with it.
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(piece);
        if (width > 0) {
            // The piece itself gets the asked width: for 420 the page is 452 wide, and 452 less
            // two margins of 16 is 420 again.
            page.setFixedWidth(width + 32);
            // Wrapped text and flowing rows are taller when narrow, so a layout that can tell its
            // height for a width is asked for it. It takes the page's full width and counts its
            // own margins in the answer. Other layouts give their plain size hint.
            int height =
                layout->hasHeightForWidth() ? layout->heightForWidth(width + 32) : page.sizeHint().height();
            // The larger of the two is used, so that a height computed for the width cannot
            // squeeze the contents below their minimum.
            page.setFixedHeight(std::max(height, page.minimumSizeHint().height()));
        } else {
            // Without a width the page shrinks or grows to its size hint, so a piece that must
            // come out in a certain size has to be given a fixed size by the caller.
            page.adjustSize();
        }
        // Showing the page makes Qt lay out and show its children. Code that asks whether a child
        // is visible would otherwise still see the state before that.
        page.show();
        // Pieces opened before the page was shown are laid out a turn later.
        QApplication::processEvents();
        // The second pass handles work that was queued while the first one ran, such as a new
        // layout after rows were added.
        QApplication::processEvents();
        // Draws the page and its children into a picture without reading the screen, so a window
        // lying over it does not show. On a display with a pixel ratio of 2, a page 452 wide gives
        // 904 pixels.
        QPixmap picture = page.grab();
        // The ending is appended, not swapped in, so a dot within the name would stay. A file of
        // that name from an earlier run is overwritten.
        std::filesystem::path file = folder / (name + ".png");
        if (picture.save(QString::fromStdString(file.string()), "PNG")) {
            ++written;
        } else {
            // save reports a failure by returning false and throws nothing, so the message and the
            // count are the only traces of it.
            std::fprintf(stderr, "dravik-gallery: %s 을(를) 쓸 수 없다\n", file.c_str());
            ++failed;
        }
    }
};

// Saves a drawn picture as NAME.png, counting it written or failed.
void savePicture(Gallery& gallery, const std::string& name, const QPixmap& picture) {
    // Follows the naming and counting of Gallery::save, but for a picture that already exists and
    // gets no page or margins around it. A null picture is not written, so it counts as failed.
    std::filesystem::path file = gallery.folder / (name + ".png");
    if (picture.save(QString::fromStdString(file.string()), "PNG")) {
        ++gallery.written;
    } else {
        std::fprintf(stderr, "dravik-gallery: %s 을(를) 쓸 수 없다\n", file.c_str());
        ++gallery.failed;
    }
}

// Saves a window (a sheet) as it draws itself.
void saveWindow(Gallery& gallery, const std::string& name, QWidget* window) {
    // Unlike Gallery::save, this takes no ownership and sets no parent. The callers keep their
    // sheet on the stack and pass its address, and the sheet is grabbed as a window of its own.
    window->show();
    QApplication::processEvents();
    QApplication::processEvents();
    savePicture(gallery, name, window->grab());
    // Hiding sends no close event, so whatever a sheet does on being closed is not set off here.
    // The caller's scope destroys it afterwards.
    window->hide();
}

// The holder becomes the parent of the pieces and is itself parentless until a page or another
// layout takes it. Left alignment lets the pieces keep their own width where they would otherwise
// be stretched to the widest one.
QWidget* column(const std::vector<QWidget*>& pieces, int spacing = 10) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    // No margins here, since the page around it already brings its own; nested columns would
    // otherwise move further inwards with each level.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* piece : pieces)
        layout->addWidget(piece, 0, Qt::AlignLeft);
    return holder;
}

// Returns a parentless label, so the caller has to put it in a layout or it is never freed.
QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(dravik::Theme::font(dravik::TextStyle::caption));
    // palette() gives a constant reference, so a copy is changed and set back. WindowText is the
    // role a label draws its text with.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, dravik::Theme::secondaryLabel());
    label->setPalette(palette);
    return label;
}

// The fixed name width lines the pieces up across rows: each starts 190 + 12 = 202 points from the
// row's left edge, whatever the length of its caption. A caption wider than 190 would be cut off,
// not wrapped.
QWidget* labelled(const QString& text, QWidget* piece) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* name = caption(text);
    name->setFixedWidth(190);
    layout->addWidget(name);
    layout->addWidget(piece, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // The stretch takes up the rest of a wide row, so the piece stays beside its caption and does
    // not drift to the right.
    layout->addStretch(1);
    return holder;
}

// Of the pill's arguments, nullopt leaves out the icon and false picks the tinted look over the
// filled one, as the captions in drawPills show.
QWidget* featureChip(const QString& text) {
    // The scenario card's feature chip: caption text in the secondary style on a faint capsule.
    auto* chip = new dravik::Pill(text, std::nullopt, dravik::Theme::secondaryLabel(), false);
    return chip;
}

// The layout is made with the holder as its parent, which installs it there, and the chips become
// the holder's children. The height depends on the width given, so the pictures of it are saved
// with an explicit width.
QWidget* flowOf(const std::vector<QString>& texts, int spacing) {
    auto* holder = new QWidget;
    auto* flow = new dravik::FlowLayout(spacing, holder);
    for (const auto& text : texts)
        flow->addWidget(featureChip(text));
    return holder;
}

// Builds the contents first and hands them to the card at the end. The result is a card itself, so
// it can stand in a grid or inside another card, as drawCards does.
QWidget* sampleCard(const QString& title, const QString& body) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new dravik::SectionTitle(title, "doc.text"));
    auto* text = new QLabel(body);
    // With wrapping on, the label's height depends on its width. Without it the text would stay on
    // one line and push the card wider.
    text->setWordWrap(true);
    text->setFont(dravik::Theme::font(dravik::TextStyle::callout));
    layout->addWidget(text);
    return new dravik::Card(14, content);
}

// Crosses filled and tinted with icon and no icon, then adds a long text and a symbol name that is
// not a real one. The pieces are parentless until column takes them, so nothing here has to be
// freed by hand.
void drawPills(Gallery& gallery) {
    using dravik::Pill;
    using dravik::tintColor;
    gallery.save(
        "pill",
        column({
            labelled("filled, icon, blue", new Pill("로컬 모델", "cpu", tintColor("blue"), true)),
            labelled("filled, no icon, purple", new Pill("새 기능", std::nullopt, tintColor("purple"), true)),
            labelled("tinted, icon, teal", new Pill("음성", "waveform", tintColor("teal"), false)),
            labelled("tinted, no icon, orange", new Pill("베타", std::nullopt, tintColor("orange"), false)),
            labelled("tinted, long text, pink",
                     new Pill("아주 긴 설명이 붙은 알약 모양 라벨", "translate", tintColor("pink"), false)),
            labelled("filled, unknown symbol", new Pill("알 수 없음", "no.such.symbol", tintColor(""), true)),
        }));
}

// One chip per kind of readiness, with the edges of the progress range. 0.999 stands beside 1.0 so
// the picture shows how a value just short of the end is worded.
void drawReadiness(Gallery& gallery) {
    using vel::ResourceID;
    using vel::ScenarioReadiness;
    // Only shortens the rows below; the chip it makes is owned by the row that labelled builds
    // around it.
    auto chip = [](const ScenarioReadiness& readiness) { return new dravik::ReadinessChip(readiness); };
    gallery.save(
        "readiness-chip",
        column({
            labelled("ready []", chip(ScenarioReadiness::ready())),
            labelled("ready [\"x\"]", chip(ScenarioReadiness::ready({"x"}))),
            labelled("preparing 0", chip(ScenarioReadiness::preparing(0))),
            labelled("preparing 0.999", chip(ScenarioReadiness::preparing(0.999))),
            labelled("preparing 1.0", chip(ScenarioReadiness::preparing(1.0))),
            labelled("needsPreparation", chip(ScenarioReadiness::needsPreparation({ResourceID::ollama()}))),
            labelled("blocked", chip(ScenarioReadiness::blocked("메모리 부족"))),
        }));
}

void drawCards(Gallery& gallery) {
    // The content is far narrower than the 420 points given, which shows whether the card fills
    // its width or shrinks to its text.
    gallery.save("card-narrow-content", new dravik::Card(14, new QLabel("짧은 내용")), 420);
    gallery.save("card-padding-24",
                 sampleCard("보고서 요약", "카드는 주어진 너비를 모두 차지하고 내용은 앞쪽에 붙는다. "
                                           "긴 글은 여러 줄로 접힌다."),
                 420);
    // sampleCard already returns a whole card, so this puts one card inside another, each with its
    // own padding.
    auto* nested = new dravik::Card(24, sampleCard("안쪽 카드", "패딩 24인 카드 안의 카드."));
    gallery.save("card-nested", nested, 420);
}

void drawTitlesAndLabels(Gallery& gallery) {
    using dravik::SectionTitle;
    // The last title leaves out the symbol argument, so the picture shows where the text starts
    // when no symbol stands before it.
    gallery.save("section-title", column({
                                      new SectionTitle("메모리", "memorychip"),
                                      new SectionTitle("저장된 결과", "folder"),
                                      new SectionTitle("기호 없는 제목"),
                                  }));
    gallery.save(
        "symbol-label",
        column({
            new dravik::SymbolLabel("오프라인", "wifi.slash", dravik::Theme::font(dravik::TextStyle::callout),
                                    dravik::Theme::secondaryLabel(),
                                    dravik::Theme::color(dravik::SystemColor::orange)),
            new dravik::SymbolLabel("준비 완료", "checkmark.circle.fill",
                                    dravik::Theme::font(dravik::TextStyle::body), dravik::Theme::label(),
                                    dravik::Theme::color(dravik::SystemColor::green)),
            new dravik::SymbolLabel("경고", "exclamationmark.triangle",
                                    dravik::Theme::font(dravik::TextStyle::body), dravik::Theme::label(),
                                    dravik::Theme::color(dravik::SystemColor::red)),
        }));
}

void drawUnavailable(Gallery& gallery) {
    gallery.save(
        "unavailable-view",
        new dravik::UnavailableView("패키지를 찾지 못했어요", "shippingbox",
                                    "카탈로그에 이 패키지가 없습니다. 사이드바에서 다른 패키지를 고르세요."),
        420);
    // Leaves out the third argument, so the view is drawn with its symbol and title alone.
    gallery.save("unavailable-view-no-description",
                 new dravik::UnavailableView("결과 없음", "magnifyingglass"), 320);
    gallery.save("spinner",
                 column({labelled("16", new dravik::Spinner(16)), labelled("32", new dravik::Spinner(32))}));
}

void drawGrids(Gallery& gallery) {
    // With cells of at least 300 and gaps of 14, two columns need 300 + 14 + 300 = 614 points. 613
    // is one point short and leaves one column, 614 just fits two, and 1000 holds three (928) but
    // not four (1242).
    for (int width : {613, 614, 1000}) {
        auto* holder = new QWidget;
        auto* grid = new dravik::AdaptiveGrid(300, 14, holder);
        for (int i = 1; i <= 5; ++i)
            grid->addWidget(sampleCard(QString("시나리오 %1").arg(i), "최소 너비 300, 간격 14인 격자 칸."));
        // The width is part of the name, or each round would overwrite the picture before it. save
        // adds the page margins outside, so the grid gets exactly this width.
        gallery.save("adaptive-grid-" + std::to_string(width), holder, width);
    }
}

void drawFlows(Gallery& gallery) {
    std::vector<QString> chips = {"실시간 전사", "요약", "로컬 모델", "개인정보 가리기", "번역", "음성 합성"};
    // The same six chips at two widths: the row breaks must differ while the chips keep their
    // sizes.
    gallery.save("flow-layout-210", flowOf(chips, 6), 210);
    gallery.save("flow-layout-400", flowOf(chips, 6), 400);
    // The 200-point width the layout is given is shaded; the wide chip overhangs it at its full size.
    auto* wide = flowOf({"좁음", "이 칩은 주어진 너비보다 넓어서 한 줄을 혼자 차지한다", "다음"}, 6);
    // Both dimensions are fixed by hand because this holder sits in a wider page. The layout is
    // asked for its height at the same 200 points, so the shaded area ends where the rows end.
    wide->setFixedWidth(200);
    wide->setFixedHeight(wide->layout()->heightForWidth(200));
    // A child widget does not paint its own background by default, so without this the colour set
    // below would not show.
    wide->setAutoFillBackground(true);
    QPalette shade = wide->palette();
    QColor faint = dravik::Theme::accent();
    // One tenth opacity, so the chips stay readable on the shaded area.
    faint.setAlphaF(0.1f);
    shade.setColor(QPalette::Window, faint);
    wide->setPalette(shade);
    // The wrapper takes the page's 360 points, while left alignment keeps the shaded widget at its
    // own 200. Both widths can then be told apart in the picture.
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(wide, 0, Qt::AlignLeft);
    gallery.save("flow-layout-wide-item", page, 360);
}

// Takes pairs of a title and a symbol name. The name is drawn as well as printed, so a symbol that
// looks wrong can be traced to its name from the picture alone.
QWidget* symbolSheet(const std::vector<std::pair<QString, std::string>>& rows) {
    auto* holder = new QWidget;
    auto* flow = new dravik::FlowLayout(10, holder);
    for (const auto& [title, symbol] : rows) {
        auto* cell = new QWidget;
        // Equal cells make the flow look like a grid. At the 700 points the callers use, three
        // cells fit in a row (3 × 220 + 2 × 10 = 680); a fourth would need 910.
        cell->setFixedWidth(220);
        auto* layout = new QHBoxLayout(cell);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* icon = new QLabel;
        icon->setPixmap(dravik::SymbolIcon::pixmap(symbol, 20, dravik::Theme::label()));
        layout->addWidget(icon);
        // The stretch factor gives the text the rest of the cell. A spacing of 0 keeps the symbol
        // name close under its title.
        layout->addWidget(column({new QLabel(title), caption(QString::fromStdString(symbol))}, 0), 1);
        flow->addWidget(cell);
    }
    return holder;
}

void drawSymbols(Gallery& gallery) {
    std::vector<std::pair<QString, std::string>> flows;
    // Goes through allCases, so a new flow kind shows up without a change here. The title is
    // passed with its length, so it does not need to end in a null character.
    for (vel::FlowKind flow : vel::FlowKind::allCases())
        flows.emplace_back(
            QString::fromUtf8(flow.title().data(), static_cast<qsizetype>(flow.title().size())),
            std::string(dravik::flowSymbolName(flow)));
    gallery.save("symbols-flows", symbolSheet(flows), 700);

    std::vector<std::pair<QString, std::string>> engines;
    using Kind = quarn::EngineLabel::Kind;
    // Written out by hand, unlike the flow kinds above: a new engine kind has to be added to this
    // list to be drawn.
    for (Kind kind : {Kind::apple, Kind::ollama, Kind::vision, Kind::speech, Kind::voice, Kind::translation,
                      Kind::image, Kind::embedding}) {
        quarn::EngineLabel label{"engine", "", "", kind};
        engines.emplace_back(QString::fromUtf8(quarn::EngineLabel::kindName(kind).data()),
                             std::string(dravik::engineSymbolName(label)));
    }
    // The kind is apple, as in the first row, and only the identifier differs. A symbol other than
    // the first row's therefore comes from the identifier.
    engines.emplace_back("debug.*",
                         std::string(dravik::engineSymbolName({"debug.echo", "", "", Kind::apple})));
    // This name goes straight to the icon without passing through engineSymbolName, so the sheet
    // also shows how a name without a symbol is drawn.
    engines.emplace_back("unknown", "no.such.symbol");
    gallery.save("symbols-engines", symbolSheet(engines), 700);
}

void drawColoursAndType(Gallery& gallery) {
    std::vector<QWidget*> swatches;
    // Purple with a capital stands next to the lower-case name, so the picture shows whether the
    // lookup minds the case of letters.
    for (const char* name : {"purple", "teal", "indigo", "orange", "pink", "green", "blue", "Purple", ""}) {
        QString title = *name ? QString(name) : QString("(빈 이름)");
        swatches.push_back(
            labelled(title, new dravik::Pill(title, "checkmark.circle.fill", dravik::tintColor(name), true)));
    }
    gallery.save("tint-colors", column(swatches, 6));

    std::vector<QWidget*> styles;
    // The sizes in the names are typed in, not read from the theme. A change of a font size there
    // must be repeated here, or the captions will be wrong.
    struct Row {
        const char* name;
        dravik::TextStyle style;
    };
    for (Row row :
         {Row{"largeTitle 26", dravik::TextStyle::largeTitle}, Row{"title 22", dravik::TextStyle::title},
          Row{"title2 17", dravik::TextStyle::title2}, Row{"title3 15", dravik::TextStyle::title3},
          Row{"headline 13", dravik::TextStyle::headline}, Row{"body 13", dravik::TextStyle::body},
          Row{"callout 12", dravik::TextStyle::callout}, Row{"caption 10", dravik::TextStyle::caption},
          Row{"caption2 10", dravik::TextStyle::caption2}}) {
        auto* sample = new QLabel("발표자 화면 Dravik 0123");
        sample->setFont(dravik::Theme::font(row.style));
        styles.push_back(labelled(row.name, sample));
    }
    gallery.save("text-styles", column(styles, 6));

    auto* icons = new QWidget;
    auto* layout = new QHBoxLayout(icons);
    layout->setContentsMargins(0, 0, 0, 0);
    // The four sizes stand in one row on a common bottom edge, so loss of detail in the small ones
    // is easy to compare.
    for (int size : {16, 32, 64, 128}) {
        auto* icon = new QLabel;
        icon->setPixmap(dravik::appIconPixmap(size));
        layout->addWidget(icon, 0, Qt::AlignBottom);
    }
    gallery.save("app-icon", icons);
}

void drawStreamText(Gallery& gallery, const std::filesystem::path& fixtures) {
    using dravik::StreamText;
    // This comes before the first picture. If reading throws, the exception goes up to main, which
    // skips the remaining pieces drawn from fixtures.
    const std::string sample = dravik::fixtures::markdownSample(fixtures);
    gallery.save("stream-text", new StreamText(sample, 15, "답변을 기다리는 중…"), 520);
    gallery.save("stream-text-placeholder", new StreamText("", 15, "요약이 여기에 나타납니다"), 520);
    // Mid-stream: the text so far with the spinner under it, as a flow screen shows it.
    auto* streaming = new QWidget;
    auto* layout = new QVBoxLayout(streaming);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Cuts the text before its first third-level heading. If there is none, find returns npos and
    // substr gives the whole text, so the picture is still drawn.
    layout->addWidget(new StreamText(sample.substr(0, sample.find("### ")), 15, "답변을 기다리는 중…"));
    auto* spinner = new dravik::LineSpinner;
    spinner->setFont(dravik::Theme::font(dravik::TextStyle::title3));
    layout->addWidget(spinner);
    gallery.save("stream-text-streaming", streaming, 520);
    // The second piece comes from a function called on the spot, because the spinner needs a
    // larger font before it is put in its row.
    gallery.save("line-spinner",
                 column({labelled("body", new dravik::LineSpinner), [] {
                             auto* large = new dravik::LineSpinner;
                             large->setFont(dravik::Theme::font(dravik::TextStyle::largeTitle));
                             return labelled("largeTitle", large);
                         }()}));
}

void drawTranscripts(Gallery& gallery, const std::filesystem::path& fixtures) {
    // Read once for both pictures. transcript() without a count applies all updates, so both show
    // the same final state of the conversation.
    const auto conversation = dravik::fixtures::conversation(fixtures);
    auto* bubbles = new dravik::TranscriptBubbles(conversation.transcript(), conversation.labels,
                                                  dravik::tintColor("teal"), false);
    // Saved without a width, the page goes by the piece's own size. Fixing it keeps the picture
    // the same size whatever the transcript's length.
    bubbles->setFixedSize(560, 470);
    gallery.save("transcript-bubbles", bubbles);
    // One speaker side; channel 1 has no label here.
    auto* mono = new dravik::TranscriptBubbles(conversation.transcript(), {{0, "받아쓰기"}},
                                               dravik::tintColor("purple"), true);
    // The same size as the picture above, so that the two can be laid side by side.
    mono->setFixedSize(560, 470);
    gallery.save("transcript-bubbles-mono", mono);
}

void drawFieldCards(Gallery& gallery, const std::filesystem::path& fixtures) {
    const auto form = dravik::fixtures::form(fixtures);
    // The three pictures share the form's fields. The second passes no value at all, which differs
    // from a value with empty entries, and the third asks for 0 columns, the lowest edge of the
    // column count.
    gallery.save("field-cards-3-columns",
                 new dravik::FieldCards(form.fields, form.value, dravik::tintColor("blue"), 3), 720);
    gallery.save("field-cards-no-value",
                 new dravik::FieldCards(form.fields, std::nullopt, dravik::tintColor("blue"), 2), 560);
    gallery.save("field-cards-0-columns",
                 new dravik::FieldCards(form.fields, form.value, dravik::tintColor("pink"), 0), 360);
}

void drawImages(Gallery& gallery, const std::filesystem::path& fixtures) {
    using Box = dravik::BoxedImage::Box;
    auto picture = dravik::ImageBox::load(dravik::fixtures::picture(fixtures));
    // A picture that does not load counts as one failure and ends only this function. Nothing is
    // thrown, so main goes on with the pages that follow.
    if (!picture) {
        std::fprintf(stderr, "dravik-gallery: %s 그림을 읽을 수 없다\n",
                     dravik::fixtures::picture(fixtures).c_str());
        ++gallery.failed;
        return;
    }
    // The boxes are in fractions of the picture, measured from its top left corner. On the 400×200
    // sample the first one starts at 200, 100 and is 100 wide and 50 high. The last touches the
    // top and left edges, where a label has no room above its box.
    std::vector<Box> boxes = {
        {QRectF(0.5, 0.5, 0.25, 0.25), dravik::Theme::color(dravik::SystemColor::orange), "컵 98%"},
        {QRectF(0.79, 0.3, 0.17, 0.52), dravik::Theme::color(dravik::SystemColor::green), "화분"},
        {QRectF(0.05, 0.09, 0.33, 0.48), dravik::Theme::color(dravik::SystemColor::blue), "창문"},
        {QRectF(0.0, 0.0, 0.2, 0.08), dravik::Theme::color(dravik::SystemColor::red), "위쪽 끝"},
    };
    // Neither view has the picture's 2:1 shape: 800×300 is too wide for it and 300×300 too tall.
    // The boxes have to follow the drawn picture and not the edges of the view, which shows when
    // they are off their objects.
    auto* wide = new dravik::BoxedImage(*picture, boxes);
    wide->setFixedSize(800, 300);
    gallery.save("boxed-image-800x300", wide);
    auto* square = new dravik::BoxedImage(*picture, {boxes[0]});
    square->setFixedSize(300, 300);
    gallery.save("boxed-image-300x300", square);
}

void drawHints(Gallery& gallery) {
    auto* hint = new dravik::StartHint("doc.text.viewfinder", "문서를 올리면 인식한 글자가 여기에 나타납니다",
                                       dravik::tintColor("indigo"));
    // The hint is saved without a width, so this fixed size decides the page's size.
    hint->setFixedSize(480, 320);
    gallery.save("start-hint", hint);
    // The bar gets a fixed width because column and labelled leave pieces at their own width. That
    // keeps the four bars comparable.
    auto bar = [](double position, double duration) {
        auto* bar = new dravik::PlaybackBar(position, duration, dravik::tintColor("teal"));
        bar->setFixedWidth(360);
        return bar;
    };
    // Two rows are edge cases. 0 / 0 has no length to divide by, and 120 / 92 lies past the end, a
    // fraction of about 1.3. The last row has a duration long enough to need hours.
    gallery.save("playback-bar",
                 column({labelled("7 / 92", bar(7, 92)), labelled("0 / 0", bar(0, 0)),
                         labelled("120 / 92", bar(120, 92)), labelled("1811 / 3600", bar(1811, 3600))}));
}

// A package of two scenarios: a call that needs the server, a model, Korean voices and Japanese, and a
// document search that needs its index and a judging set.
std::unique_ptr<dravik::gallery::SampleSession> sampleSession() {
    using vel::Requirement;
    using vel::ResourceID;
    auto session = std::make_unique<dravik::gallery::SampleSession>();
    // The keys call and rag must match the scenario ids in sampleScenarios, since the requirements
    // are filed under them. The flag marks a soft requirement, one the scenario can do without.
    session->requirementsOf["call"] = {
        Requirement{ResourceID::ollama(), false}, Requirement{ResourceID::voice("ko-KR"), false},
        Requirement{ResourceID::translation("ja"), true}, Requirement{ResourceID::model("qwen3:8b"), false},
        Requirement{ResourceID::qwenTTS(), false}};
    // Shares the server and the model with the call. The two lists hold 5 + 4 = 9 requirements but
    // only 7 different resources, so a sheet over both scenarios has to merge the repeated ones.
    session->requirementsOf["rag"] = {Requirement{ResourceID::ollama(), false},
                                      Requirement{ResourceID::model("qwen3:8b"), false},
                                      Requirement{ResourceID::index("clinic-docs"), false},
                                      Requirement{ResourceID::judge("answers"), true}};
    session->titles = {{ResourceID::ollama(), "Ollama 0.40.6 (로컬 모델 실행기)"},
                       {ResourceID::voice("ko-KR"), "한국어 목소리"},
                       {ResourceID::translation("ja"), "일본어 번역"},
                       {ResourceID::model("qwen3:8b"), "qwen3:8b 모델"},
                       {ResourceID::qwenTTS(), "Qwen3-TTS 1.7B 목소리"},
                       {ResourceID::index("clinic-docs"), "문서 색인: 진료 안내"},
                       {ResourceID::judge("answers"), "채점 세트: 답변"}};
    // Only three resources have a size; the others must be shown without one. Together the three
    // come to 9,939,833,907 bytes, which fits easily in the free space below but not in the 8 GB
    // that drawPrepareSheets sets later.
    session->bytesOf = {{ResourceID::ollama(), 174'459'907},
                        {ResourceID::model("qwen3:8b"), 5'225'374'000},
                        {ResourceID::qwenTTS(), 4'540'000'000}};
    session->freeBytes = 120'000'000'000;
    return session;
}

// The order matters: the picture of the full disk uses only the first scenario, and that one needs
// all three resources that have a size.
std::vector<vel::Scenario> sampleScenarios() {
    vel::Scenario call;
    call.id = "call";
    call.title = "예약 전화 받기";
    vel::Scenario rag;
    rag.id = "rag";
    rag.title = "진료 안내 찾기";
    return {call, rag};
}

void drawPrepareSheets(Gallery& gallery) {
    using vel::ResourceID;
    using vel::ResourceStatus;
    QColor tint = dravik::tintColor("teal");
    // The three flags together choose the sheet's form. The names carry a number so that the files
    // sort in the order a user would meet them.
    struct Look {
        const char* name;
        bool started;
        bool busy;
        bool nothingLeft;
    };
    for (Look look : {Look{"prepare-sheet-1-idle-items", false, false, false},
                      Look{"prepare-sheet-2-idle-nothing", false, false, true},
                      Look{"prepare-sheet-3-busy-elsewhere", false, true, false},
                      Look{"prepare-sheet-4-started-busy", true, true, false},
                      Look{"prepare-sheet-5-started-retry", true, false, false},
                      Look{"prepare-sheet-6-started-all-ready", true, false, true}}) {
        // Each look gets a new host and session, so no status is left over from the one before.
        // The sheet is declared after the host it refers to and is therefore destroyed first.
        dravik::gallery::SampleHost host;
        host.current = sampleSession();
        auto& session = *host.current;
        session.set(ResourceID::ollama(), ResourceStatus::ready());
        // Marks the requirements of both scenarios ready, the shared ones twice, which does no
        // harm. Otherwise only the server is ready, and two resources wait for a step by the user
        // or in the application.
        if (look.nothingLeft) {
            for (const auto& [id, requirements] : session.requirementsOf)
                for (const auto& requirement : requirements)
                    session.set(requirement.id, ResourceStatus::ready());
        } else {
            session.set(ResourceID::voice("ko-KR"),
                        ResourceStatus::needsUser("시스템 설정에서 한국어 목소리를 받아 주세요"));
            session.set(ResourceID::translation("ja"),
                        ResourceStatus::needsApp("일본어 번역 언어 받기(앱 화면에서)"));
        }
        dravik::PrepareSheet sheet(host, sampleScenarios(), tint);
        // Comes before the busy flag is set, so the look's own value is the one that stands after
        // the start.
        if (look.started) sheet.start();
        session.busyValue.set(look.busy);
        // Looks 3 and 4 get a download in progress. Look 5, started but no longer busy, gets a
        // failed one below. Look 6 meets neither condition, since nothing is left to do.
        if (look.busy && !look.nothingLeft)
            session.set(ResourceID::model("qwen3:8b"), ResourceStatus::working(0.426, "qwen3:8b 받는 중"));
        if (look.started && !look.busy && !look.nothingLeft)
            session.set(ResourceID::model("qwen3:8b"), ResourceStatus::failed("연결이 끊겼다"));
        // Gives the sheet a turn of the event loop to take up the changes made since it was built,
        // before its window is shown.
        QApplication::processEvents();
        saveWindow(gallery, look.name, &sheet);
    }

    // Short of disk: the figure in red, the warning, the start button off.
    dravik::gallery::SampleHost host;
    host.current = sampleSession();
    // The call scenario still needs its three sized resources, about 9.94 GB, and none is marked
    // ready here. With 8 GB free the space falls short by almost 2 GB.
    host.current->freeBytes = 8'000'000'000;
    dravik::PrepareSheet sheet(host, {sampleScenarios().front()}, tint);
    saveWindow(gallery, "prepare-sheet-short-of-disk", &sheet);
}

void drawResourceRows(Gallery& gallery) {
    using vel::ResourceID;
    using vel::ResourceStatus;
    // The rows refer to this session, and to the workspace below, so both must outlive them. They
    // do: the rows belong to the page in save and are gone when it returns.
    dravik::gallery::SampleSession session;
    // Only the model has a title here, so the other rows show what is displayed for a resource
    // that has none.
    session.titles = {{ResourceID::model("qwen3:8b"), "qwen3:8b 모델"}};
    session.bytesOf = {{ResourceID::model("qwen3:8b"), 5'225'374'000}};
    // Settings links open here only in the picture: this desktop has no program for them.
    dravik::Workspace opensAll({[](const QUrl&) { return true; }, {}, [](const QUrl&) { return true; }});
    struct Row {
        const char* caption;
        ResourceID id;
        ResourceStatus status;
    };
    // The two working rows need different ids, docs and docs2, because the session keeps one
    // status per resource and the second would replace the first.
    std::vector<Row> rows = {
        {"working 0", ResourceID::index("docs"), ResourceStatus::working(0, "문서 임베딩")},
        {"working 0.426", ResourceID::index("docs2"), ResourceStatus::working(0.426, "문서 임베딩")},
        {"failed", ResourceID::model("qwen3:8b"),
         ResourceStatus::failed("로컬 모델 서버가 요청을 처리하지 못했어요 — 다시 해 보세요")},
        {"needsUser voice", ResourceID::voice("ko-KR"),
         ResourceStatus::needsUser("시스템 설정에서 목소리를 받아 주세요")},
        {"needsUser speech", ResourceID::speech(), ResourceStatus::needsUser("받아쓰기를 켜 주세요")},
        {"needsApp", ResourceID::translation("ja"),
         ResourceStatus::needsApp("일본어 번역 언어 받기(앱 화면에서)")},
        {"unavailable", ResourceID::image(),
         ResourceStatus::unavailable("이 기기에서 그림 도구를 쓸 수 없습니다")},
        {"missing", ResourceID::samples("calls"), ResourceStatus::missing()},
        {"ready", ResourceID::ollama(), ResourceStatus::ready()},
    };
    std::vector<QWidget*> pieces;
    for (const auto& row : rows) {
        // A missing resource has no entry at all.
        if (row.status.kind != ResourceStatus::Kind::missing) session.set(row.id, row.status);
        auto* line = new dravik::ResourceRow(row.id, session, &opensAll);
        // With caption and gap a line is 190 + 12 + 560 = 762 wide, which fits in the 800 the page
        // is saved with.
        line->setFixedWidth(560);
        pieces.push_back(labelled(row.caption, line));
    }
    QApplication::processEvents();
    gallery.save("resource-rows", column(pieces, 8), 800);
}

void drawVoiceCards(Gallery& gallery) {
    using vel::VoiceModel;
    // Two to the power of 30. It is a 64-bit constant because 8 and 64 times this value do not fit
    // in 32 bits.
    constexpr int64_t gib = 1'073'741'824;
    // These answer the same for every voice model, so the cards do not depend on what is on the
    // machine that draws them.
    auto none = [](VoiceModel) { return false; };
    auto all = [](VoiceModel) { return true; };
    gallery.save("voice-card-8gb",
                 new dravik::VoiceToolCard(dravik::voiceToolLines(8 * gib, {}, none), std::nullopt, nullptr),
                 640);
    gallery.save("voice-card-64gb-license",
                 new dravik::VoiceToolCard(dravik::voiceToolLines(64 * gib, {}, all), "LICENSE", nullptr),
                 640);
}

// Makes the panel as tall as its content at its width, so the picture shows all of it.
void fitPanel(dravik::SidePanel* panel) {
    // All of it fits: no scroll bar that would narrow the column while the page is laid out.
    panel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Far taller than needed, so that the rows are laid out at their full height before they are
    // measured. The width is the real one, since the wrapping and thus the height depend on it.
    panel->resize(dravik::SidePanel::width, 4000);
    panel->show();
    // Rows added to a shown column are shown, then laid out, a turn of the event loop later each.
    for (int turn = 0; turn < 3; ++turn)
        QApplication::processEvents();
    // The widget inside the scroll area. Its positions are measured from the top of the content,
    // not from the visible part.
    QWidget* content = panel->widget();
    int bottom = 0;
    // The search goes through all levels, so each child's lower edge is first converted to the
    // content's coordinates. A child 40 high at 300 within a group at 100 ends at 440, and the
    // panel then becomes 456 high.
    for (auto* child : content->findChildren<QWidget*>()) {
        // Asks whether the child is visible within the content, so parts the panel has hidden add
        // no empty space at the bottom.
        if (child->isVisibleTo(content))
            bottom = std::max(bottom, child->mapTo(content, QPoint(0, child->height())).y());
    }
    // Left shown: the page it joins takes it over (an explicit hide would keep it hidden there).
    panel->setFixedHeight(bottom + 16);
}

// The measurement list of one fixed log under each grouping, and the side panel with a swap warning and
// saved outputs.
void drawMeasurements(Gallery& gallery) {
    const QColor tint = dravik::tintColor("teal");
    // The settings live in memory only. Writing the groupings below therefore leaves the stored
    // settings of the user who runs the gallery alone.
    dravik::UserDefaults defaults({}, quarn::KeyValueStore::inMemory());
    auto log = dravik::fixtures::measureLog();
    for (vel::CallGrouping grouping : vel::allCallGroupings) {
        // Has to come before the list is made, as the grouping reaches the list only through these
        // settings. The list is gone after its save, before the next round writes again.
        dravik::MeasureGrouping::write(defaults, grouping);
        auto* list = new dravik::MeasureList(log, tint, defaults);
        if (grouping == vel::CallGrouping::stepEngine) {
            // One engine of the second step opened.
            list->toggleDisclosure("engine:step-1:" + dravik::fixtures::measureTextEngine().id);
        }
        // The file name comes from the stored form of the grouping, so a renamed value also
        // renames the picture.
        gallery.save("measure-list-" + std::string(vel::callGroupingRawValue(grouping)), list, 268);
    }
    // The loop leaves its last grouping in the settings, so the one the next two lists need is
    // written again.
    dravik::MeasureGrouping::write(defaults, vel::CallGrouping::step);
    auto folded = new dravik::MeasureList(log, tint, defaults);
    folded->toggleFold("step-1");
    gallery.save("measure-list-step-folded", folded, 268);
    // A run of the same scenario with no measurements in it, for the list's empty state.
    auto empty = std::make_shared<vel::RunState>(dravik::fixtures::measureScenario());
    gallery.save("measure-list-empty", new dravik::MeasureList(empty, tint, defaults), 268);

    // The run folder is made in a data folder of the gallery's own.
    QTemporaryDir data;
    if (!data.isValid()) return;
    // Copied into a string before the variable is changed, because the pointer from getenv need
    // not stay valid after setenv. An absent variable is kept apart from one that is set, so it
    // can be restored exactly.
    const char* before = std::getenv("DRAVIK_HOME");
    const std::optional<std::string> previous = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("DRAVIK_HOME", data.path().toLocal8Bit().constData(), 1);
    // Made after the data folder has been redirected, so that what this run saves goes to the
    // temporary folder, which is removed when the function returns.
    vel::Scenario scenario = dravik::fixtures::measureScenario();
    scenario.story = vel::Story{"서류 열 장을 옮겨 적는 데 오후가 다 갑니다.", "세무 사무소 실장"};
    auto state = dravik::fixtures::measureLog(quarn::MainQueue::shared(), scenario);
    // If a file cannot be saved, the panel is still drawn, with the outputs saved before the
    // error. The message is then the only sign of it, as the failure count stays as it was.
    try {
        state->save("# 요약", "요약.md");
        state->save("{}", "표.json");
        state->save("합계,1", "합계.csv");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dravik-gallery: 예시 결과를 쓸 수 없다: %s\n", error.what());
    }
    constexpr int64_t gib = 1'073'741'824;
    dravik::SidePanelLook::MemoryFigures figures;
    figures.physicalBytes = 64 * gib;
    // The cast drops the fraction: 23.4 × 1,073,741,824 is 25,125,558,681.6 and becomes
    // 25,125,558,681 bytes.
    figures.used = static_cast<int64_t>(23.4 * gib);
    // Any amount above zero would do for the swap warning; the second panel sets it to 0 to show
    // the panel without one.
    figures.swap = 3 * gib;
    figures.loaded = {{"qwen3.5:9b", 6'400'000'000}, {"qwen3-embedding:0.6b", 1'200'000'000}};
    // Built with an empty backend, so the panels get a workspace that has no functions to open
    // anything with. It must stay alive until both panels have been saved.
    dravik::Workspace nowhere(dravik::Workspace::Backend{});
    auto* panel =
        new dravik::SidePanel(dravik::MachineReadings::fixed(figures), state, tint, defaults, &nowhere);
    // Has to come before save: a scroll area does not grow with its content by itself, so the
    // lower part would be cut off.
    fitPanel(panel);
    gallery.save("side-panel-swap-outputs", panel, dravik::SidePanel::width);
    // The first panel was deleted by its save, so the figures can be reused. No memory size and no
    // loaded models are left, and the new panel gets a run without saved outputs.
    figures.swap = 0;
    figures.physicalBytes.reset();
    figures.loaded.clear();
    auto* plain = new dravik::SidePanel(dravik::MachineReadings::fixed(figures),
                                        std::make_shared<vel::RunState>(dravik::fixtures::measureScenario()),
                                        tint, defaults, &nowhere);
    fitPanel(plain);
    gallery.save("side-panel-empty-no-session", plain, dravik::SidePanel::width);
    // Puts back the earlier value, or removes the variable if there was none, so that the pieces
    // drawn after this see the environment the process was started with.
    if (previous) {
        ::setenv("DRAVIK_HOME", previous->c_str(), 1);
    } else {
        ::unsetenv("DRAVIK_HOME");
    }
}

// The home and package pages' pieces on the sample catalog of the fixtures: "clinic" (three scenarios,
// a story, a disclaimer, a soft requirement), "cafe" (principles, a source that is no web address, none
// ready) and an empty package.
struct PagesCatalog {
    // A package holds only the ids of its scenarios; of() turns them into the scenarios
    // themselves.
    std::vector<vel::VelPackage> packages;
    std::map<std::string, vel::Scenario> scenarios;

    // Keeps the package's own order, which decides the card numbers. An id without a scenario
    // makes at() throw, and main then reports the fixture as unreadable.
    std::vector<vel::Scenario> of(const vel::VelPackage& package) const {
        std::vector<vel::Scenario> found;
        for (const auto& id : package.scenarios)
            found.push_back(scenarios.at(id));
        return found;
    }
};

PagesCatalog pagesCatalog(const std::filesystem::path& fixtures) {
    // A file that cannot be opened needs no check of its own: parsing the empty stream throws,
    // which ends in the same handler in main.
    std::ifstream in(fixtures / "pages-catalog.json");
    auto json = nlohmann::json::parse(in);
    PagesCatalog catalog;
    catalog.packages = json.at("packages").get<std::vector<vel::VelPackage>>();
    for (const auto& entry : json.at("scenarios")) {
        auto scenario = entry.get<vel::Scenario>();
        // emplace does not replace an entry, so of two scenarios with the same id the first one
        // stays.
        catalog.scenarios.emplace(scenario.id, scenario);
    }
    return catalog;
}

void drawPages(Gallery& gallery, const std::filesystem::path& fixtures) {
    using vel::ResourceID;
    using vel::ResourceStatus;
    using Readiness = vel::ScenarioReadiness;
    PagesCatalog catalog = pagesCatalog(fixtures);

    // Package cards as the home page's grid lays them out.
    auto* cards = new QWidget;
    auto* grid = new dravik::AdaptiveGrid(300, 14, cards);
    // Ready counts by position in the catalog: two of the clinic's three scenarios, none in the
    // other packages. The index wraps, so a fourth package would start at 2 again.
    const int ready[] = {2, 0, 0};
    for (size_t i = 0; i < catalog.packages.size(); ++i)
        grid->addWidget(new dravik::PackageCard(catalog.packages[i], ready[i % 3],
                                                static_cast<int>(catalog.packages[i].scenarios.size())));
    gallery.save("home-package-cards", cards, 960);

    // Scenario cards in every readiness, numbered in the clinic only.
    auto* scenarioCards = new QWidget;
    auto* scenarioGrid = new dravik::AdaptiveGrid(330, 14, scenarioCards);
    const Readiness readinesses[] = {Readiness::ready(), Readiness::preparing(0.42),
                                     Readiness::needsPreparation({ResourceID::ollama()}),
                                     dravik::readinessWithoutSession(), Readiness::ready({"대체 목소리"})};
    // Runs on across the packages and is not reset for each one. The cards thus pass through all
    // five readinesses in turn and start over with the sixth.
    size_t next = 0;
    for (const auto& package : catalog.packages) {
        auto scenarios = catalog.of(package);
        for (size_t position = 0; position < scenarios.size(); ++position) {
            scenarioGrid->addWidget(new dravik::ScenarioCard(
                scenarios[position], dravik::cardIndex(package.id, position),
                dravik::tintColor(package.color), readinesses[next++ % std::size(readinesses)], {}));
        }
    }
    gallery.save("scenario-cards", scenarioCards, 720);

    // Scenario sheets: story, a soft requirement still to download, an installed one, one in progress;
    // a ready scenario with a disclaimer; and one without a session.
    QColor tint = dravik::tintColor("teal");
    // Makes a new host for each sheet, since one of the looks takes the session away. It is
    // returned by pointer, so the sheet can refer to it at a fixed address.
    auto sheetHost = [] {
        auto host = std::make_unique<dravik::gallery::SampleHost>();
        auto& session = *host->current;
        auto voice = ResourceID::qwenTTS();
        session.requirementsOf["clinic-call"] = {{ResourceID::ollama(), false},
                                                 {ResourceID::model("qwen3.5:9b"), false},
                                                 {ResourceID::speech(), false},
                                                 {voice, true}};
        session.titles[ResourceID::ollama()] = "Ollama 0.40.6 (로컬 모델 실행기)";
        session.titles[ResourceID::model("qwen3.5:9b")] = "Qwen3.5 9B 모델";
        session.titles[ResourceID::speech()] = "한국어 음성 인식";
        session.titles[voice] = "Qwen3-TTS 1.7B 목소리";
        session.bytesOf[ResourceID::model("qwen3.5:9b")] = 6'600'000'000;
        session.bytesOf[voice] = 2'467'859'030;
        // The server is installed and the speech resource is on its way. The model and the voice
        // get no status, so they are the ones still to download, 6,600,000,000 and 2,467,859,030
        // bytes.
        session.set(ResourceID::ollama(), ResourceStatus::ready());
        session.set(ResourceID::speech(), ResourceStatus::working(0.3, "받는 중"));
        session.requirementsOf["clinic-consent"] = {{ResourceID::ollama(), false}};
        return host;
    };
    struct SheetLook {
        const char* name;
        const char* scenario;
        Readiness readiness;
        bool session;
    };
    for (const SheetLook& look :
         {SheetLook{"scenario-sheet-needs", "clinic-call", Readiness::needsPreparation({}), true},
          SheetLook{"scenario-sheet-ready", "clinic-consent", Readiness::ready(), true},
          SheetLook{"scenario-sheet-no-session", "clinic-notice", Readiness::ready(), false}}) {
        auto host = sheetHost();
        // Removing the session gives the sheet a host without one. The scenario of that look has
        // no requirements entered above, so nothing is lost with it.
        if (!look.session) host->current.reset();
        // Declared after the host it refers to, so it is destroyed before it at the end of each
        // round. The readiness is copied into the callback, which gives the same answer for any
        // scenario.
        dravik::ScenarioSheet sheet(
            *host, catalog.scenarios.at(look.scenario), tint,
            {.readiness = [readiness = look.readiness](const vel::Scenario&) { return readiness; }});
        saveWindow(gallery, look.name, &sheet);
    }

    // Machine cards: the on-device model first on a small plan, and a machine without it and without a GPU
    // count, with the planner's reasons.
    quarn::ModelCatalog models = quarn::ModelCatalog::bundled();
    // Shifted as a 64-bit number, so that products such as 48 × gib do not overflow.
    constexpr int64_t gib = int64_t{1} << 30;
    // The machine is described by hand and not read from the system, so the card looks the same
    // wherever the gallery runs.
    auto apple = quarn::MacProfile::make("Apple M4 Pro", 20, 48 * gib, 36 * gib);
    apple.operatingSystem = "Debian GNU/Linux 12 (bookworm)";
    apple.freeDiskBytes = 412'000'000'000;
    apple.productName = "Mac mini";
    apple.appleIntelligence = quarn::MacProfile::AppleIntelligence::available();
    quarn::ModelPlan small;
    small.tierTitle = "48 GB · 가벼운 조합";
    small.main = "qwen3.5:4b";
    small.embed = "qwen3-embedding:0.6b";
    gallery.save("mac-card-on-device",
                 new dravik::MacCard(dravik::macCardLines(apple, small, {std::nullopt, small.main}, models,
                                                          48 * gib, 21 * gib)),
                 960);
    // nullopt in place of the 20 above means the count is not known, and the card has to leave it
    // out without a gap.
    auto plain = quarn::MacProfile::make("AMD EPYC", std::nullopt, 24 * gib, 18 * gib);
    plain.operatingSystem = "Debian GNU/Linux 12 (bookworm)";
    plain.freeDiskBytes = 55'000'000'000;
    plain.appleIntelligence =
        quarn::MacProfile::AppleIntelligence::unsupported("이 컴퓨터는 Apple Intelligence를 쓸 수 없음");
    quarn::ModelPlan plan;
    plan.tierTitle = "24GB";
    plan.main = "qwen3.5:9b";
    plan.embed = "unknown-embed";
    plan.reasons = {"Apple Intelligence를 쓸 수 없어 두 번째 의견도 Qwen3.5 9B가 맡아요"};
    gallery.save("mac-card-no-gpu-count",
                 new dravik::MacCard(
                     dravik::macCardLines(plain, plan, {plan.main, std::nullopt}, models, 24 * gib, 2 * gib)),
                 960);
}

// The application's windows and bars (GalleryScreens.cpp).
void drawWindowScreens(Gallery& gallery, const std::filesystem::path& fixtures) {
    // The shots call back into this Gallery, so pictures drawn elsewhere are counted with the
    // rest. The callbacks hold references and are valid only during this function.
    dravik::gallery::Shots shots{
        .save = [&](const std::string& name, QWidget* piece, int width) { gallery.save(name, piece, width); },
        .savePicture = [&](const std::string& name, const QPixmap& picture) { savePicture(gallery, name, picture); },
    };
    dravik::gallery::drawUpdateScreens(shots);
    dravik::gallery::drawAboutAndLease(shots);
    // The tests' smallest catalog holds the clinic's call scenario the demo window shows.
    const auto root = fixtures / ".." / ".." / "..";
    // The fixtures lie in Dravik/Gallery/Fixtures, so three steps up from there is the root these
    // two catalogs are found under.
    dravik::gallery::drawDemoBars(shots, root / "tests" / "fixtures" / "catalog-min");
    // The dental package of the application's own catalog, whose concerns are long enough to wrap.
    dravik::gallery::drawPackagePage(shots, root / "catalog", "dental");
}

} // namespace

// Runs in three stages: read the arguments, set up the toolkit, draw. The exit status is 2 for
// wrong usage, 1 if the folder cannot be made or a picture failed, and 0 otherwise.
int main(int argc, char** argv) {
    // Help needs no display: answered before the toolkit looks for one.
    for (int i = 1; i < argc; ++i) {
        // Wrapped in a string_view because comparing two char pointers with == would compare
        // addresses, not text.
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(galleryUsage, stdout);
            return 0;
        }
    }
    QApplication application(argc, argv);
    std::vector<std::string> arguments;
    // Taken from Qt and not from argv, as Qt has by then removed its own options, such as
    // -platform, which would be refused below as unknown. mid(1) drops the program's name.
    for (const QString& argument : QApplication::arguments().mid(1))
        arguments.push_back(argument.toStdString());
    std::optional<std::filesystem::path> out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        // A last --out with no folder after it fails this test and is reported as an unknown
        // argument. If the option is given twice, the later folder wins.
        if (arguments[i] == "--out" && i + 1 < arguments.size()) {
            out = arguments[++i];
            continue;
        }
        std::fprintf(stderr, "dravik-gallery: 알 수 없는 인자: %s\n%s", arguments[i].c_str(), galleryUsage);
        return 2;
    }
    if (!out) {
        std::fprintf(stderr, "dravik-gallery: --out 폴더가 필요하다\n%s", galleryUsage);
        return 2;
    }
    std::error_code error;
    // Mode 0700 gives access to the owner alone. A failure comes back in the error code, so it can
    // be reported with the folder's name.
    quarn::createFolders(*out, 0700, error);
    if (error) {
        std::fprintf(stderr, "dravik-gallery: %s 폴더를 만들 수 없다: %s\n", out->c_str(),
                     quarn::systemErrorText(error.value()).c_str());
        return 1;
    }
    // The queue, the theme and the flow screens are set up before the first piece is built,
    // because widgets take their fonts and colours while they are constructed.
    dravik::QtMainQueue::install();
    dravik::Theme::apply(application);
    dravik::registerFlowScreens();
    application.setWindowIcon(dravik::appIcon());

    Gallery gallery{*out};
    drawPills(gallery);
    drawReadiness(gallery);
    drawCards(gallery);
    drawTitlesAndLabels(gallery);
    drawUnavailable(gallery);
    drawGrids(gallery);
    drawFlows(gallery);
    drawSymbols(gallery);
    drawColoursAndType(gallery);
    const std::filesystem::path fixtures = DRAVIK_GALLERY_FIXTURES;
    // These five read sample files. The first exception skips the rest of them and counts as one
    // failure, whatever number of pictures is missing; the pieces after the block are still drawn.
    try {
        drawStreamText(gallery, fixtures);
        drawTranscripts(gallery, fixtures);
        drawFieldCards(gallery, fixtures);
        drawImages(gallery, fixtures);
        drawPages(gallery, fixtures);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dravik-gallery: 예시 내용을 읽을 수 없다 (%s): %s\n", fixtures.c_str(),
                     error.what());
        ++gallery.failed;
    }
    drawHints(gallery);
    drawPrepareSheets(gallery);
    drawResourceRows(gallery);
    drawVoiceCards(gallery);
    drawMeasurements(gallery);
    drawWindowScreens(gallery, fixtures);
    // Gets the folder and the two counters in place of the Gallery. It has to run before the
    // summary, which prints the number of pictures.
    dravik::gallery::drawScreenKit(gallery.folder, fixtures, gallery.written, gallery.failed);
    std::printf("dravik-gallery: %d개 그림을 %s 에 썼다\n", gallery.written, out->c_str());
    // One failed picture is enough for status 1, even though the others were written and the
    // summary was printed.
    return gallery.failed == 0 ? 0 : 1;
}
