/*
 * Builds the two-column consent screen and keeps it in step with a ConsentRun: the form with its
 * summary and translations on one side, drawing and signing or the saved PDF on the other. The
 * constructor makes every widget first and then watches the run's values, since refresh() reads
 * those widgets. Ink travels from a pad into a stroke vector owned by the view, is measured by its
 * extent, rendered to a picture and handed to the run, or replaced by nullopt when it reaches too
 * little. handedOver_ lives only in the view and decides which signature pad may be open. The
 * run's state comes back through refresh(), which sets visibility, enabled states and texts anew
 * on each call.
 */
#include "Dravik/UI/Screens/ConsentView.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/ConsentLook.h"
#include "Dravik/UI/Components/Divider.h"
#include "Dravik/UI/Components/ImageConversion.h"
#include "Dravik/UI/Components/LineSpinner.h"
#include "Dravik/UI/Components/PdfPreview.h"
#include "Dravik/UI/Components/RoundedGround.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/Task.h"

namespace dravik {

namespace {

// The signing column at its widest: the 720-point chart plus the page's two 20-pixel margins makes
// 760, which leaves 20 for the vertical scroll bar. fitSide() counts on these same numbers.
constexpr int consentSideWidth = 780;
constexpr int sideMinimumWidth = 460;
constexpr int consentSwatchSize = 22;

// Form texts wrap because the horizontal scroll bar of the form is switched off, so a long line
// could not be reached otherwise. They can also be selected with the mouse for copying.
QLabel* consentWrapped(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    QLabel* label = textLabel(text, font, color, parent);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString languageText(const std::string& code) {
    return qtext(quarn::Translator::languageName(code));
}

// Calls store once, before returning, with the rendered picture or with nullopt when rendering
// gives none. Because the call is synchronous, callers may capture this and locals in store. A
// null background leaves just the strokes, as the signatures use it.
void consentImageOf(const QImage& background, const std::vector<Stroke>& strokes, double width, double height,
                    const std::function<void(std::optional<quarn::Image>)>& store) {
    const auto picture = renderStrokes(background, strokes, width, height);
    store(picture ? toImage(*picture) : std::nullopt);
}

// How far the lines of the strokes reach, in the pad's points; a stroke that stays on one point (a tap) is
// no line.
ConsentLook::Extent lineExtent(const std::vector<Stroke>& strokes) {
    // The box around all strokes that are lines, empty until the first one is found. Lines from
    // (10,20) to (50,30) and from (40,5) to (90,25) give the corners (10,5) and (90,30), so the
    // extent is 80 by 25. Gaps between strokes count, as one signature may be written in several
    // pieces.
    std::optional<std::pair<QPointF, QPointF>> reach;
    for (const auto& stroke : strokes) {
        if (stroke.points.empty()) continue;
        QPointF low = stroke.points.front();
        QPointF high = low;
        for (const QPointF& point : stroke.points) {
            low = QPointF(std::min(low.x(), point.x()), std::min(low.y(), point.y()));
            high = QPointF(std::max(high.x(), point.x()), std::max(high.y(), point.y()));
        }
        // Skipped before it is merged, so a stray tap far from the signature cannot stretch the
        // box and make short ink look long enough.
        if (low == high) continue;
        if (reach) {
            low = QPointF(std::min(low.x(), reach->first.x()), std::min(low.y(), reach->first.y()));
            high = QPointF(std::max(high.x(), reach->second.x()), std::max(high.y(), reach->second.y()));
        }
        reach = std::pair(low, high);
    }
    // No stroke was a line: the extent is value-initialized, the same result for an empty pad and
    // for one that holds taps alone.
    if (!reach) return {};
    return {reach->second.x() - reach->first.x(), reach->second.y() - reach->first.y()};
}

// A pad that takes no ink yet is drawn faded; one whose signature is final only takes no more.
void fadePad(DrawingPad* pad, bool takes, bool final = false) {
    pad->setEnabled(takes);
    // The installed effect itself records whether the pad is faded, so no separate flag has to be
    // kept in step with it.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(pad->graphicsEffect());
    if (takes || final) {
        // Passing nullptr makes the widget delete the effect it owns; the pointer in effect must
        // not be used after this.
        if (effect) pad->setGraphicsEffect(nullptr);
        return;
    }
    // refresh() comes through here again and again; a pad already faded keeps its effect instead
    // of getting a new one each time.
    if (effect) return;
    auto* faded = new QGraphicsOpacityEffect(pad);
    faded->setOpacity(0.35);
    pad->setGraphicsEffect(faded);
}

} // namespace

// The chart is drawn by cairo and pango, whose libraries free their tables when the program ends: the view
// does not go, and the program cannot end, while its drawing still runs on a worker. It is drawn once per
// program and takes a fraction of a second, so this waits only when the view closes at once.
ConsentView::~ConsentView() {
    if (chart_) chart_->waitFor(std::chrono::seconds(5), quarn::CancelToken::never());
}

// The order matters: the form column and both side pages exist before the first watch and the
// final flush, because refresh() uses pads, buttons and the preview without null checks. The
// signing page is added first and the saved page second, and refresh() switches between them by
// the indexes 0 and 1.
ConsentView::ConsentView(std::shared_ptr<vel::ConsentRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent) {
    setObjectName("consentView");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("consentForm");
    scroll->setWidget(makeFormColumn());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(formMinimumWidth);
    // The bar always there: a summary streaming in never narrows the column under its wrapped lines.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    formColumn_ = scroll;
    // The form takes the stretch, while fitSide() sets upper bounds on both columns whenever the
    // view is resized.
    row->addWidget(scroll, 1);
    row->addWidget(divider(Qt::Vertical, this));
    side_ = new QStackedWidget(this);
    side_->setMinimumWidth(sideMinimumWidth);
    side_->setMaximumWidth(consentSideWidth);
    side_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    side_->addWidget(makeSigningPage());
    side_->addWidget(makeSavedPage());
    row->addWidget(side_);
    // The parameter run hides the accessor of the same name and has already been given away with
    // std::move, so the run is reached through this->run().
    const auto& observed = *this->run();
    binding().watch(observed.plain());
    binding().watch(observed.translated());
    binding().watch(observed.translatedTitle());
    binding().watch(observed.route());
    binding().watch(observed.target());
    binding().watch(observed.pendingTarget());
    binding().watch(observed.retargetFailure());
    binding().watch(observed.drawing());
    binding().watch(observed.staffSignature());
    binding().watch(observed.patientSignature());
    binding().watch(observed.pdf());
    binding().watch(observed.saving());
    binding().flush();
}

// Builds the title, the language row, the plain-words card and one block per section. Without a
// document it returns an empty form and leaves languagePicker_, plainCard_ and the other form
// members null, which is why refresh() stops early in that case. Texts that depend on the run
// start empty and are filled by refresh().
QWidget* ConsentView::makeFormColumn() {
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);
    const auto& document = run()->document();
    if (!document) {
        column->addStretch(1);
        return form;
    }
    column->addWidget(consentWrapped(qtext(document->title), Theme::font(TextStyle::title, QFont::Bold),
                                     Theme::label(), form));

    auto* languageRow = new QHBoxLayout;
    languageRow->setSpacing(10);
    // With a single target language there is nothing to choose, so languagePicker_ stays null and
    // users of it have to check.
    if (run()->hasMultipleTargets()) {
        auto* label = textLabel("병기 언어", TextStyle::callout, Theme::label(), QFont::Normal, form);
        languageRow->addWidget(label);
        languagePicker_ = new QComboBox(form);
        languagePicker_->setObjectName("consentLanguage");
        for (const auto& code : run()->config().languages())
            languagePicker_->addItem(languageText(code), qtext(code));
        languagePicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // activated fires when a person picks an entry, not when refresh() sets the index from
        // code, so showing the current target does not start another translation. The language
        // code travels as item data, apart from the name on display.
        connect(languagePicker_, &QComboBox::activated, this, [this](int index) {
            run()->retarget(languagePicker_->itemData(index).toString().toStdString());
            refresh();
        });
        languageRow->addWidget(languagePicker_);
    }
    spinner_ = new LineSpinner(form);
    languageRow->addWidget(spinner_);
    translatingText_ = textLabel({}, TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, form);
    languageRow->addWidget(translatingText_);
    routePill_ = new Pill({}, std::nullopt, Theme::color(SystemColor::green), false, form);
    languageRow->addWidget(routePill_);
    languageRow->addStretch(1);
    column->addLayout(languageRow);
    failureText_ =
        consentWrapped({}, Theme::font(TextStyle::callout), Theme::color(SystemColor::orange), form);
    column->addWidget(failureText_);

    QColor plainGround = tint();
    plainGround.setAlphaF(0.08f);
    // The "쉬운 말로" card's ground: the tint at 8 %.
    plainCard_ = new RoundedGround(plainGround, 12, form);
    plainCard_->setObjectName("consentPlain");
    auto* card = new QVBoxLayout(plainCard_);
    card->setContentsMargins(14, 14, 14, 14);
    card->setSpacing(4);
    card->addWidget(new SymbolLabel("쉬운 말로", "text.bubble",
                                    Theme::font(TextStyle::headline, QFont::DemiBold), tint(), tint(),
                                    plainCard_));
    plainText_ = consentWrapped({}, Theme::font(TextStyle::title3), Theme::label(), plainCard_);
    card->addWidget(plainText_);
    column->addWidget(plainCard_);

    // Each section gets a block holding its title, its text and a container for the translation.
    // The container's parent must stay the block, because refresh() scrolls to the section through
    // parentWidget().
    for (const auto& section : document->sections) {
        auto* block = new QWidget(form);
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 4, 0, 4);
        lines->setSpacing(4);
        lines->addWidget(consentWrapped(qtext(section.title.value_or("")),
                                        Theme::font(TextStyle::headline, QFont::DemiBold), Theme::label(),
                                        block));
        lines->addWidget(
            consentWrapped(qtext(section.text), Theme::font(TextStyle::body), Theme::label(), block));
        auto* translated = new QWidget(block);
        translated->setObjectName("consentTranslated");
        auto* translatedLines = new QVBoxLayout(translated);
        translatedLines->setContentsMargins(0, 0, 0, 0);
        translatedLines->setSpacing(2);
        auto* title = consentWrapped({}, Theme::font(TextStyle::body, QFont::Bold), tint(), translated);
        auto* text = consentWrapped({}, Theme::font(TextStyle::body), tint(), translated);
        translatedLines->addWidget(title);
        translatedLines->addWidget(text);
        lines->addWidget(translated);
        column->addWidget(block);
        // These three vectors grow together, one entry per section in document order; refresh()
        // uses the section's index for all of them. Skipping a section here would shift the
        // translations that follow it.
        translatedBlocks_.push_back(translated);
        translatedTitles_.push_back(title);
        translatedTexts_.push_back(text);
    }
    column->addStretch(1);
    return form;
}

// Builds the scrolling page with the chart and signature pads, and the action bar fixed below it.
// The pads are given the addresses of drawing_, staff_ and patient_, so the ink they show and the
// ink the store methods read are the same vectors. Code that clears a vector must also ask its pad
// to repaint.
QWidget* ConsentView::makeSigningPage() {
    // The chart and the pads scroll in a short window; the hand-over and the sign-off stay in sight below.
    signingPage_ = new QWidget;
    signingPage_->setObjectName("consentSigning");
    auto* outer = new QVBoxLayout(signingPage_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    signingScroll_ = new QScrollArea(signingPage_);
    signingScroll_->setFrameShape(QFrame::NoFrame);
    signingScroll_->setWidgetResizable(true);
    signingScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(signingScroll_, 1);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(new SectionTitle("그림으로 설명", "pencil.tip", page));

    auto* penRow = new QHBoxLayout;
    for (const QColor& color : {Theme::color(SystemColor::red), Theme::color(SystemColor::blue),
                                Theme::color(SystemColor::green)}) {
        auto* swatch = new QPushButton(page);
        swatch->setObjectName("consentSwatch");
        swatch->setFixedSize(consentSwatchSize, consentSwatchSize);
        // choosePen() reads this colour back to paint the button and to tell which swatch is the
        // chosen one.
        swatch->setProperty("swatch", color);
        connect(swatch, &QPushButton::clicked, this, [this, color] { choosePen(color); });
        penRow->addWidget(swatch);
        swatches_.push_back(swatch);
    }
    // Replaces the header's default with the theme's red. choosePen() finds the chosen swatch by
    // comparing colours, so pen_ has to hold exactly a swatch's colour for the border to appear.
    pen_ = Theme::color(SystemColor::red);
    widthPicker_ = new SegmentedPicker({{"가늘게", 2}, {"보통", 4}, {"굵게", 8}}, 200, page);
    widthPicker_->setSelected(4);
    // Assigned after the initial selection, at a point where chartPad_ is still null: the handler
    // uses the pad and may run only once it has been created below. Every option holds an int,
    // which std::get<int> needs, as it throws for another type.
    widthPicker_->onChange = [this](const SegmentedPicker::Value& value) {
        penWidth_ = std::get<int>(value);
        chartPad_->setPen(pen_, penWidth_);
    };
    penRow->addWidget(widthPicker_);
    auto* clear = new QPushButton("지우기", page);
    clear->setObjectName("consentClear");
    connect(clear, &QPushButton::clicked, this, [this] { eraseMark(); });
    penRow->addWidget(clear);
    penRow->addStretch(1);
    column->addLayout(penRow);

    chartPad_ = new DrawingPad(&drawing_, page);
    chartPad_->setObjectName("consentChartPad");
    // The chart is drawn once per process, off the main thread: the pad shows it when it is ready.
    chart_ = quarn::Task<QImage>::run([] { return toQImage(vel::ConsentRun::chartImage()); });
    // The result is delivered on the main queue, where widgets may be touched. The QPointer turns
    // null if the pad is gone by then. A failed drawing leaves the pad without a background, and
    // storeDrawing() then asks for the chart itself.
    chart_->then(quarn::MainQueue::shared(),
                 [pad = QPointer<DrawingPad>(chartPad_)](quarn::Outcome<QImage> chart) {
                     if (pad && chart.succeeded()) pad->setBackground(std::move(chart.value()));
                 });
    chartPad_->setPen(pen_, penWidth_);
    // Strokes are kept in this 720 by 316.40625 space whatever the widget's size on screen.
    // Measuring and rendering use the same size, so a narrower window does not change a stored
    // picture.
    chartPad_->setPointSize(QSizeF(padWidth, padHeight));
    chartPad_->setFixedSize(static_cast<int>(padWidth), static_cast<int>(padHeight));
    chartPad_->onEnd = [this] { storeDrawing(); };
    // Ink that marks no site is said on the chart, as a signature too short is on its pad: at the top, on a
    // white ground of its own where no tooth is drawn.
    auto* onChart = new QVBoxLayout(chartPad_);
    onChart->setContentsMargins(8, 6, 8, 8);
    markTooSmall_ = textLabel(qtext(std::string(ConsentLook::markTooSmall)), TextStyle::callout,
                              Theme::textColor(Theme::color(SystemColor::orange)), QFont::Normal, chartPad_);
    // The notice lies over the pad; without this attribute it would catch the pen where it stands
    // and leave a dead spot in the drawing area.
    markTooSmall_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette ground = markTooSmall_->palette();
    ground.setColor(QPalette::Window, Qt::white);
    markTooSmall_->setPalette(ground);
    markTooSmall_->setAutoFillBackground(true);
    markTooSmall_->setContentsMargins(6, 1, 6, 1);
    markTooSmall_->setVisible(false);
    onChart->addWidget(markTooSmall_, 0, Qt::AlignHCenter);
    onChart->addStretch(1);
    column->addWidget(chartPad_);

    column->addWidget(new SectionTitle("서명", "signature", page));
    auto* signatures = new QHBoxLayout;
    signatures->setSpacing(12);
    // Makes one captioned pad with its hidden notice and returns the pad; the notice comes back
    // through tooShort. Both signatures share it, so they have the same pen, size and layout, and
    // the caller adds the name and the onEnd handler.
    auto signatureColumn = [&](const QString& caption, std::vector<Stroke>* strokes, QLabel** tooShort) {
        auto* box = new QVBoxLayout;
        box->addWidget(textLabel(caption, TextStyle::callout, Theme::label(), QFont::Normal, page));
        auto* pad = new DrawingPad(strokes, page);
        pad->setPen(Qt::black, 3);
        pad->setPointSize(QSizeF(signatureWidth, signatureHeight));
        pad->setFixedSize(static_cast<int>(signatureWidth), static_cast<int>(signatureHeight));
        // Ink that is no signature is said on the pad itself, where the person looks; drawing goes on
        // through the words.
        auto* inside = new QVBoxLayout(pad);
        inside->setContentsMargins(8, 8, 8, 8);
        inside->addStretch(1);
        *tooShort = textLabel(qtext(std::string(ConsentLook::tooShort)), TextStyle::callout,
                              Theme::textColor(Theme::color(SystemColor::orange)), QFont::Normal, pad);
        (*tooShort)->setAttribute(Qt::WA_TransparentForMouseEvents);
        (*tooShort)->setVisible(false);
        inside->addWidget(*tooShort, 0, Qt::AlignHCenter);
        box->addWidget(pad);
        box->addStretch(1);
        signatures->addLayout(box);
        return pad;
    };
    staffPad_ = signatureColumn(qtext("설명한 직원: " + run()->config().staff), &staff_, &staffTooShort_);
    staffPad_->setObjectName("consentStaffPad");
    staffPad_->onEnd = [this] { storeStaffSignature(); };
    patientPad_ = signatureColumn(qtext("환자: " + run()->config().patient), &patient_, &patientTooShort_);
    patientPad_->setObjectName("consentPatientPad");
    patientPad_->onEnd = [this] { storePatientSignature(); };
    // Neither pad takes ink before the form it signs is on the screen.
    fadePad(staffPad_, false);
    fadePad(patientPad_, false);
    signatures->addStretch(1);
    column->addLayout(signatures);

    column->addStretch(1);
    signingScroll_->setWidget(page);

    auto* actionBar = new QWidget(signingPage_);
    actionBar->setObjectName("consentActions");
    auto* actions = new QHBoxLayout(actionBar);
    actions->setContentsMargins(20, 10, 20, 14);
    actions->setSpacing(12);
    handOverButton_ = new QPushButton("환자에게 전달", actionBar);
    handOverButton_->setObjectName("consentHandOver");
    handOverButton_->setIcon(SymbolIcon::icon("arrow.right.circle", 16, Theme::label()));
    connect(handOverButton_, &QPushButton::clicked, this, [this] { handOver(); });
    actions->addWidget(handOverButton_);
    saveButton_ = new QPushButton("서명 완료 · PDF 저장", actionBar);
    saveButton_->setObjectName("consentSave");
    saveButton_->setIcon(SymbolIcon::icon("checkmark.seal", 16, Qt::white));
    // A background set by style sheet replaces the native button look, so the disabled state needs
    // a rule of its own to remain visible.
    saveButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 6px; "
                       "padding: 5px 12px; } QPushButton:disabled { background: %2; }")
            .arg(Theme::groundUnderWhite(tint()).name(), Theme::tertiaryLabel().name()));
    connect(saveButton_, &QPushButton::clicked, this, [this] {
        run()->savePDF();
        refresh();
    });
    actions->addWidget(saveButton_);
    statusText_ = textLabel({}, TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, actionBar);
    statusText_->setWordWrap(true);
    actions->addWidget(statusText_, 1);
    outer->addWidget(actionBar);
    // Needs the swatches and chartPad_, so it comes last; it gives the first swatch its border and
    // the others none.
    choosePen(pen_);
    return signingPage_;
}

QWidget* ConsentView::makeSavedPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->addWidget(new SectionTitle("저장된 동의서 PDF", "doc.richtext", page));
    header->addStretch(1);
    auto* open = new QPushButton("열기", page);
    open->setObjectName("consentOpen");
    // The path is read at the moment of the click, so the button opens the file the run holds then
    // and does nothing while there is none.
    connect(open, &QPushButton::clicked, this, [this] {
        if (auto file = run()->pdf().get())
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file->string())));
    });
    header->addWidget(open);
    column->addLayout(header);
    preview_ = new PdfPreview(page);
    column->addWidget(preview_, 1);
    return page;
}

void ConsentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitSide();
}

// Shares the width between the columns, with one pixel for the divider. At 1400 the side gets 780
// and the form up to 619. At 1000 the side gets 1000 - 360 - 1 = 639 and the form its 360. At 800
// the sum gives 439, which is raised to the minimum of 460, and the form's bound stays at 360.
void ConsentView::fitSide() {
    // The signing column keeps its width while the form keeps a readable one; in a narrower window it gives
    // way, and the chart and the pads shrink with it, their strokes kept in the pads' own points.
    const int side = std::clamp(width() - formMinimumWidth - 1, sideMinimumWidth, consentSideWidth);
    // Upper bounds only: a lower one would keep the window from narrowing again.
    side_->setMaximumWidth(side);
    formColumn_->setMaximumWidth(std::max(formMinimumWidth, width() - side - 1));
    const int bar = signingScroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, signingScroll_);
    // The 40 is the page's left and right margin of 20 each; the scroll bar's width is taken off
    // even while it is hidden, so the pads do not change size when it appears.
    const int inner = side - 40 - bar;
    const int chartWidth = std::min(static_cast<int>(padWidth), inner);
    // The height follows from the width to keep the pad's proportions. With a side of 639 and a
    // bar of 15, inner is 584 and the chart becomes 584 by 257; with a side of 780, inner is 725
    // and the chart stops at its full 720.
    chartPad_->setFixedSize(chartWidth, static_cast<int>(std::lround(chartWidth * padHeight / padWidth)));
    // Two pads and the 12 pixels between them share the inner width: 584 gives (584 - 12) / 2 =
    // 286, with a height of 101. At 725 the half would be 356, so the pads keep their full 340 by
    // 120.
    const int signWidth = std::min(static_cast<int>(signatureWidth), (inner - 12) / 2);
    const QSize signSize(signWidth,
                         static_cast<int>(std::lround(signWidth * signatureHeight / signatureWidth)));
    staffPad_->setFixedSize(signSize);
    patientPad_->setFixedSize(signSize);
}

// Sets the chart's pen and repaints every swatch, so the border moves from the old choice to the
// new one. The signature pads keep their fixed black pen.
void ConsentView::choosePen(const QColor& color) {
    pen_ = color;
    chartPad_->setPen(pen_, penWidth_);
    for (auto* swatch : swatches_) {
        const QColor own = swatch->property("swatch").value<QColor>();
        const QString border = own == pen_
                                   ? QStringLiteral("border: 2px solid %1;").arg(Theme::label().name())
                                   : QStringLiteral("border: none;");
        // The radius is half the swatch's size, 22 / 2 = 11, which turns the square button into a
        // circle.
        swatch->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: %2px; %3 }")
                                  .arg(own.name())
                                  .arg(consentSwatchSize / 2)
                                  .arg(border));
    }
}

// Judges and renders all of the chart's strokes together each time, not just the newest. Ink that
// is too small stays on the pad, so a further stroke can still complete the mark; until then the
// run holds nullopt, which also replaces a picture stored earlier.
void ConsentView::storeDrawing() {
    // Ink of too small an extent (a stray tap) marks no site: the chart says so and the run keeps waiting.
    const bool marks = ConsentLook::isMark(lineExtent(drawing_), {padWidth, padHeight});
    // An empty pad shows no notice: nothing has been drawn that could be too small.
    markTooSmall_->setVisible(!drawing_.empty() && !marks);
    if (!marks) {
        run()->setDrawing(std::nullopt);
        return;
    }
    // Strokes made before the pad had its chart are still stored over it.
    const QImage chart =
        chartPad_->background().isNull() ? toQImage(vel::ConsentRun::chartImage()) : chartPad_->background();
    consentImageOf(chart, drawing_, padWidth, padHeight,
                   [this](std::optional<quarn::Image> image) { run()->setDrawing(std::move(image)); });
}

// Strokes are cleared from outside the pads, hence the explicit update() calls. Once a PDF exists,
// the signatures and the hand-over are left as they are, and just the chart's strokes and its
// picture go.
void ConsentView::eraseMark() {
    drawing_.clear();
    markTooSmall_->setVisible(false);
    chartPad_->update();
    run()->setDrawing(std::nullopt);
    // The signatures went with the mark: the pads are empty again and the staff member holds the screen.
    if (!run()->pdf().get()) {
        staff_.clear();
        patient_.clear();
        staffTooShort_->setVisible(false);
        patientTooShort_->setVisible(false);
        staffPad_->update();
        patientPad_->update();
        handedOver_ = false;
    }
    // handedOver_ is a plain member that no watch observes, so the buttons and pads have to be
    // refreshed by hand.
    refresh();
}

// The common path for both signers: pick the strokes, judge their extent, show or hide that pad's
// notice and give the run a picture or nullopt. Passing nullopt matters as well, since it takes
// back an earlier signature when the ink no longer counts as one. The closing refresh() lets the
// hand-over and save buttons follow.
void ConsentView::storeSignature(vel::ConsentRun::Signer signer) {
    const bool staff = signer == vel::ConsentRun::Signer::staff;
    const std::vector<Stroke>& strokes = staff ? staff_ : patient_;
    // Ink of no extent (a tap) is no signature: the pad says so and the run keeps waiting for one.
    const bool signs = ConsentLook::isSignature(lineExtent(strokes), {signatureWidth, signatureHeight});
    (staff ? staffTooShort_ : patientTooShort_)->setVisible(!strokes.empty() && !signs);
    auto store = [this, staff](std::optional<quarn::Image> image) {
        if (staff)
            run()->setStaffSignature(std::move(image));
        else
            run()->setPatientSignature(std::move(image));
    };
    if (signs)
        consentImageOf(QImage(), strokes, signatureWidth, signatureHeight, store);
    else
        store(std::nullopt);
    refresh();
}

void ConsentView::storeStaffSignature() {
    storeSignature(vel::ConsentRun::Signer::staff);
}

void ConsentView::storePatientSignature() {
    storeSignature(vel::ConsentRun::Signer::patient);
}

// Does nothing without a staff signature or when the screen has already been handed over. There is
// no way back except eraseMark() before the PDF is saved.
void ConsentView::handOver() {
    if (!run()->staffSignature().get() || handedOver_) return;
    // The patient holds the screen now: the staff signature is final.
    handedOver_ = true;
    refresh();
}

// Brings the whole view in line with the run and handedOver_. It sets each state in both
// directions, so it may be called at any time and repeatedly. The signing side comes first because
// it exists even without a document.
void ConsentView::refresh() {
    // The callback declared with currentStep_ scrolls the patient pad into view when the step is
    // the signing step.
    currentStep_.update(run()->state().current().get());
    const auto pdf = run()->pdf().get();
    if (pdf) {
        side_->setCurrentIndex(1);
        preview_->setPath(*pdf);
    } else {
        side_->setCurrentIndex(0);
    }
    using Signer = vel::ConsentRun::Signer;
    // At most one pad is open. Before the hand-over the staff pad may take ink and the patient pad
    // is faded; afterwards the patient pad may open, while the staff pad is disabled but drawn at
    // full strength, so that its final signature stays readable.
    fadePad(staffPad_, !handedOver_ && run()->takesSignature(Signer::staff), handedOver_);
    fadePad(patientPad_, handedOver_ && run()->takesSignature(Signer::patient));
    handOverButton_->setEnabled(run()->staffSignature().get().has_value() && !handedOver_);
    saveButton_->setEnabled(run()->canSave());
    const auto status = ConsentLook::statusText(run()->statusLine(), run()->state(),
                                                vel::ConsentRun::markingStep, run()->unmarked());
    statusText_->setText(status ? qtext(*status) : QString());
    statusText_->setVisible(status.has_value());

    // Everything below belongs to the form column, whose widgets were not made if there is no
    // document.
    if (!run()->document()) return;
    const std::string target = run()->target().get();
    if (languagePicker_) {
        languagePicker_->setEnabled(run()->canRetarget());
        const int index = languagePicker_->findData(qtext(target));
        // findData() gives -1 for a code that is not in the list; the picker then keeps its entry
        // instead of going blank.
        if (index >= 0) languagePicker_->setCurrentIndex(index);
    }
    const auto pending = run()->pendingTarget().get();
    const auto route = run()->route().get();
    spinner_->setVisible(pending.has_value());
    translatingText_->setVisible(pending.has_value());
    if (pending) translatingText_->setText(languageText(*pending) + "로 번역 중…");
    // Hidden while another language is pending, because the pill names the current target and
    // would contradict the progress text beside it.
    routePill_->setVisible(!pending && route);
    if (!pending && route) {
        // Green stands for a translation made on the device, orange for any other route.
        const QColor color = route->value == quarn::TranslationRoute::device
                                 ? Theme::color(SystemColor::green)
                                 : Theme::color(SystemColor::orange);
        routePill_->setLook(languageText(target) + " 병기: " + qtext(std::string(route->label())),
                            std::nullopt, color, false);
    }
    const auto failure = run()->visibleRetargetFailure();
    failureText_->setVisible(failure.has_value());
    failureText_->setText(failure ? qtext(*failure) : QString());

    // A blank answer is none; after the first step failed the card says so and names the button, whatever
    // part of the summary had arrived.
    const std::string plain = run()->plain().get();
    const bool says = quarn::AnswerText::hasContent(plain);
    // The namespace is spelled out because the member failureText(), which returns the label,
    // would otherwise hide the free function.
    const auto plainFailure = dravik::failureText(run()->state(), 0);
    plainCard_->setVisible(says || plainFailure);
    plainText_->setText(qtext(plainFailure ? *plainFailure : plain));

    const auto translated = run()->translated().get();
    const auto& sections = run()->document()->sections;
    // Sections are matched by id, so translations may arrive in any order or with gaps: with the
    // first and third of four present, blocks 0 and 2 show and the others are hidden. The second
    // bound guards the parallel vectors. A translation without a title hides its title label, so
    // no empty line remains.
    for (size_t index = 0; index < sections.size() && index < translatedBlocks_.size(); ++index) {
        const auto found = translated.find(sections[index].id);
        translatedBlocks_[index]->setVisible(found != translated.end());
        if (found == translated.end()) continue;
        translatedTitles_[index]->setVisible(found->second.title.has_value());
        translatedTitles_[index]->setText(qtext(found->second.title.value_or("")));
        translatedTexts_[index]->setText(qtext(found->second.text));
    }
    // The translation is what its step produced: the form comes to its first translated section (below the
    // plain-language card, it starts under the fold), and keeps going there as the sections come in and the
    // form grows to let it.
    if (translated.size() != translationsFollowed_ && !translated.empty()) {
        // Waits for the next turn of the event loop, since blocks shown just now may not have been
        // laid out and their positions would be stale. With this as context, the call is dropped
        // if the view is destroyed first.
        QTimer::singleShot(0, this, [this] {
            for (QWidget* block : translatedBlocks_) {
                if (!block->isVisible()) continue;
                QWidget* section = block->parentWidget();
                const int top = section->mapTo(formColumn_->widget(), QPoint(0, 0)).y();
                // Scrolls downwards only. With the section at 900, a bar at 300 is moved towards
                // it, while a bar at 1200 stays, so a reader who is already further down is not
                // pulled back.
                if (formColumn_->verticalScrollBar()->value() < top)
                    scrollIntoView(formColumn_, section, Align::top, 0);
                // The first visible block decides; later sections do not move the form past it.
                break;
            }
        });
    }
    translationsFollowed_ = translated.size();
}

} // namespace dravik
