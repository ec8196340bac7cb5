/*
 * Builds a scrolling column of sections once in the constructor and then only refreshes the parts
 * that change. Machine readings drive showMemory, which updates the memory labels and bar and
 * rebuilds the rows of loaded models; the run's outputs and folder drive showOutputs, which
 * rebuilds the file rows. Clicks on those rows go through openOutput or straight to the workspace.
 * The subscriptions are made last, after the widgets they write to exist.
 */
#include "Dravik/UI/Demo/SidePanel.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dravik/Model/App/AppModel.h"
#include "Dravik/Model/Demo/MachineReadings.h"
#include "Dravik/Model/Demo/SidePanelLook.h"
#include "Dravik/UI/Demo/MeasureList.h"
#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

QFrame* sideDivider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setObjectName("side.divider");
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::separator().name()));
    return divider;
}

// The colour passes through Theme::readable once, and the result serves both the symbol and the
// text, so the two match.
SymbolLabel* sideHeading(const QString& text, const char* symbol, const QColor& colour, QWidget* parent) {
    const QColor tint = Theme::readable(colour);
    auto* heading = new SymbolLabel(text, std::string(symbol),
                                    Theme::font(TextStyle::caption, QFont::DemiBold), tint, tint, parent);
    heading->setObjectName("side.heading");
    return heading;
}

// No margins here: the panel's outer column already insets its content by 16, and a nested section
// would otherwise be indented further.
QVBoxLayout* sideColumn(QWidget* widget, int spacing) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    // As tall as its lines need at the column's width: never cut.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

} // namespace

// Turns the application model into its machine readings and leaves the rest to the other
// constructor, so both ways of making the panel build the same widgets.
SidePanel::SidePanel(std::shared_ptr<AppModel> model, std::shared_ptr<vel::RunState> state, QColor tint,
                     UserDefaults& defaults, Workspace* workspace, QWidget* parent)
    : SidePanel(MachineReadings::of(std::move(model)), std::move(state), std::move(tint), defaults, workspace,
                parent) {}

SidePanel::SidePanel(std::shared_ptr<MachineReadings> machine, std::shared_ptr<vel::RunState> state,
                     QColor tint, UserDefaults& defaults, Workspace* workspace, QWidget* parent)
    : QScrollArea(parent), machine_(std::move(machine)), state_(std::move(state)), tint_(std::move(tint)),
      workspace_(workspace) {
    // Without a workspace from the caller the panel makes and owns one. From here on workspace_
    // points to one either way, so the click handlers use it without a check.
    if (!workspace_) {
        ownedWorkspace_ = std::make_unique<Workspace>();
        workspace_ = ownedWorkspace_.get();
    }
    setObjectName("side.panel");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Half transparent, so the window's own ground shows through the column.
    QColor ground = Theme::secondaryBackground();
    ground.setAlphaF(0.5);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, ground);
    viewport()->setPalette(palette);
    // The palette's Window colour is painted only when the viewport fills its own background.
    viewport()->setAutoFillBackground(true);

    // Made without a parent: setWidget at the end hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    content->setObjectName("side.content");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    const auto& scenario = state_->scenario;
    // The story is optional; its divider is added inside the same branch, so a scenario without
    // one starts directly with the measurements and no stray line.
    if (scenario.story) {
        auto* story = new QWidget(content);
        story->setObjectName("side.story");
        auto* lines = sideColumn(story, 6);
        lines->addWidget(sideHeading("원문 사례", "quote.opening", tint_, story));
        QFont italic = Theme::font(TextStyle::callout);
        italic.setItalic(true);
        auto* quote = wrapped(textLabel(qtext(scenario.story->quote), italic, Theme::label(), story));
        quote->setObjectName("side.quote");
        lines->addWidget(quote);
        auto* source = wrapped(textLabel(qtext("— " + scenario.story->source), TextStyle::caption2,
                                         Theme::secondaryLabel(), QFont::Normal, story));
        source->setObjectName("side.source");
        lines->addWidget(source);
        column->addWidget(story);
        column->addWidget(sideDivider(content));
    }

    column->addWidget(
        sideHeading("측정 (이 컴퓨터에서 방금)", "gauge.with.dots.needle.67percent", tint_, content));
    measureList_ = new MeasureList(state_, tint_, defaults, content);
    column->addWidget(measureList_);
    column->addWidget(sideDivider(content));

    auto* memory = new QWidget(content);
    memory->setObjectName("side.memory");
    auto* memoryLines = sideColumn(memory, 4);
    memoryLines->addWidget(sideHeading("메모리", "memorychip", tint_, memory));
    usedLine_ = textLabel({}, TextStyle::caption, Theme::label(), QFont::Normal, memory);
    usedLine_->setObjectName("side.used");
    memoryLines->addWidget(usedLine_);
    usedBar_ = new QProgressBar(memory);
    usedBar_->setObjectName("side.usedBar");
    // The bar counts in thousandths, which gives a 6 pixel high bar finer steps than whole percent
    // would.
    usedBar_->setRange(0, 1000);
    usedBar_->setTextVisible(false);
    usedBar_->setFixedHeight(6);
    QPalette barPalette = usedBar_->palette();
    barPalette.setColor(QPalette::Highlight, tint_);
    usedBar_->setPalette(barPalette);
    memoryLines->addWidget(usedBar_);
    swapLine_ = textLabel({}, TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, memory);
    swapLine_->setObjectName("side.swap");
    memoryLines->addWidget(swapLine_);
    swapWarning_ = wrapped(textLabel(qtext(std::string(SidePanelLook::swapWarningText)), TextStyle::caption2,
                                     Theme::secondaryLabel(), QFont::Normal, memory));
    swapWarning_->setObjectName("side.swapWarning");
    memoryLines->addWidget(swapWarning_);
    // The loaded models get a container of their own, so showMemory can empty its layout without
    // touching the lines above it.
    loaded_ = new QWidget(memory);
    loadedColumn_ = sideColumn(loaded_, 4);
    memoryLines->addWidget(loaded_);
    column->addWidget(memory);

    outputs_ = new QWidget(content);
    outputs_->setObjectName("side.outputs");
    auto* outputLines = sideColumn(outputs_, 14);
    outputLines->addWidget(sideDivider(outputs_));
    outputLines->addWidget(sideHeading("저장한 결과", "folder", tint_, outputs_));
    // The rows sit in their own widget for the same reason: showOutputs clears this layout and
    // leaves the divider and the heading standing.
    auto* rows = new QWidget(outputs_);
    outputRows_ = sideColumn(rows, 14);
    outputLines->addWidget(rows);
    column->addWidget(outputs_);
    // Takes the spare height, so the sections stay at the top when the panel is taller than they
    // are.
    column->addStretch(1);
    setWidget(content);

    // Later readings arrive through the observer; the direct call after it fills the section for
    // the first time.
    keepWhileAlive(this, machine_->observe([this] { showMemory(); }));
    showMemory();
    follow<std::vector<std::filesystem::path>>(this, state_->outputs(),
                                               [this](const auto&) { showOutputs(); });
    // The rows depend on the folder as well as on the files, since the button that reveals the
    // folder exists only when there is one. A change of either rebuilds them.
    keepWhileAlive(this, state_->folder().subscribe([this](const auto&) { showOutputs(); }));
}

SidePanel::~SidePanel() = default;

// Writes the current readings into the memory section. The wording, the fraction and the choice of
// warning come from SidePanelLook::memory; only the widgets are handled here.
void SidePanel::showMemory() {
    const auto look = SidePanelLook::memory(machine_->figures());

    // The used line and its bar appear and vanish together. Without a figure the text is set
    // empty, so no old value remains behind the hidden label.
    usedLine_->setVisible(look.usedLine.has_value());
    usedBar_->setVisible(look.usedLine.has_value());
    usedLine_->setText(qtext(look.usedLine.value_or("")));
    // Adding 0.5 before the cast rounds to the nearest thousandth: a fraction of 0.4237 becomes
    // 424.2 and shows as 424.
    usedBar_->setValue(static_cast<int>(look.usedFraction * 1000 + 0.5));

    swapLine_->setText(qtext(look.swapLine));
    QPalette palette = swapLine_->palette();
    // Under the swap warning the line rises from the secondary to the full label colour, together
    // with the explanation below it.
    palette.setColor(QPalette::WindowText, look.swapWarning ? Theme::label() : Theme::secondaryLabel());
    swapLine_->setPalette(palette);
    swapWarning_->setVisible(look.swapWarning);

    // takeAt only removes the entry from the layout, so the widget and the layout item must each
    // be deleted, or the old labels would stay visible in loaded_.
    while (QLayoutItem* item = loadedColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& line : look.loadedLines) {
        auto* label =
            textLabel(qtext(line), TextStyle::caption2, Theme::secondaryLabel(), QFont::Normal, loaded_);
        label->setObjectName("side.loadedModel");
        label->setWordWrap(true);
        loadedColumn_->addWidget(label);
    }
    // Hidden when empty, so the column leaves no gap for it.
    loaded_->setVisible(!look.loadedLines.empty());
}

// Rebuilds the rows from scratch on each change, so they keep the order of the run's file list and
// no row outlives its file's entry.
void SidePanel::showOutputs() {
    const auto files = state_->outputs().get();
    const auto folder = state_->folder().get();
    while (QLayoutItem* item = outputRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The whole section follows the files alone: with a folder but no files yet, the reveal button
    // is built below but stays hidden along with its section.
    outputs_->setVisible(!files.empty());
    for (const auto& file : files) {
        // A button reads "&" as a shortcut mark; a file name shows as it is.
        auto* row = new QPushButton(qtext(file.filename().string()).replace('&', "&&"));
        row->setObjectName("side.output");
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setFont(Theme::font(TextStyle::caption));
        row->setIcon(SymbolIcon::icon("doc", QFontMetrics(row->font()).ascent(), tint_));
        row->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; }")
                .arg(Theme::readable(tint_).name()));
        // The text shows only the file name; the property carries the full path, which tells apart
        // two files of the same name.
        row->setProperty("path", qtext(file.string()));
        // The handler holds its own copy of the path, because the loop's variable is gone by the
        // time of a click.
        QObject::connect(row, &QPushButton::clicked, this, [this, file] { openOutput(file); });
        outputRows_->addWidget(row);
    }
    if (folder) {
        auto* reveal = new QPushButton("파일 관리자에서 보기");
        reveal->setObjectName("side.revealFolder");
        reveal->setFont(Theme::font(TextStyle::caption));
        reveal->setAutoDefault(false);
        // The folder is copied out of the optional here; a later change of folder rebuilds the
        // button with the new one.
        QObject::connect(reveal, &QPushButton::clicked, this,
                         [this, folder = *folder] { workspace_->reveal(folder); });
        outputRows_->addWidget(reveal, 0, Qt::AlignLeft);
    }
}

// Reads the folder at the time of the click, not when the row was built. Whatever outputAction
// does not answer with open is shown in the file manager instead.
void SidePanel::openOutput(const std::filesystem::path& file) {
    if (SidePanelLook::outputAction(file, state_->folder().get()) == SidePanelLook::OutputAction::open) {
        workspace_->open(file);
    } else {
        workspace_->reveal(file);
    }
}

} // namespace dravik
