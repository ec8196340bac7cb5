/*
 * Turns a finished set of voice tool lines into a card: a section title, one row for speaking, one
 * for dictation, and a credit row with an optional licence button. current() gathers the lines
 * from this machine and hands them to the constructor, which lays out both rows through toolRow.
 * The widgets are built once and nothing here updates them later, so a changed installation shows
 * only on a newly built card.
 */
#include "Dravik/UI/Pages/VoiceToolCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Dravik/UI/Visual/OneLineLabel.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace dravik {

namespace {

// A line that takes the width its text asks for while there is room and ends in "…" when the card is
// narrower, so that the card never grows past its column.
OneLineLabel* shrinkingLine(const QString& text, TextStyle style, const QColor& color,
                            QFont::Weight weight = QFont::Normal) {
    // The label starts without a parent; adding it to a row's layout makes that row its parent, so
    // a label made here has to go into a layout or be deleted by the caller.
    auto* label = new OneLineLabel(text);
    label->setFont(Theme::font(style, weight));
    setTextColor(label, color);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return label;
}

} // namespace

// license_ stays null when `license` is empty. Otherwise the button exists even if the credit row
// around it is hidden at the end, so a non-null licenseButton() does not mean that the user can
// see it.
VoiceToolCard::VoiceToolCard(const VoiceToolLines& lines, std::optional<std::filesystem::path> license,
                             Workspace* workspace, QWidget* parent)
    : Card(16, nullptr, parent) {
    setObjectName("voice.card");
    auto* content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new SectionTitle("음성 모델", std::string("waveform"), content));
    QWidget* speaking = toolRow(lines.speaking, content);
    speaking->setObjectName("voice.speaking");
    column->addWidget(speaking);
    QWidget* dictation = toolRow(lines.dictation, content);
    dictation->setObjectName("voice.dictation");
    column->addWidget(dictation);

    auto* attribution = new QWidget(content);
    attribution->setObjectName("voice.attribution");
    auto* line = new QHBoxLayout(attribution);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(textLabel("Built with Fish Audio", TextStyle::caption, Theme::label(), QFont::DemiBold));
    // A narrow card cuts the note between whole syllables with "…"; the attribution itself stays whole.
    auto* note =
        shrinkingLine("· Fish Audio Drama 3는 Fish Audio Community License를 따릅니다. 화자 목소리는 "
                      "묘사로 만든 합성 목소리입니다.",
                      TextStyle::caption, Theme::secondaryLabel());
    note->setObjectName("voice.attributionNote");
    line->addWidget(note, 1);
    if (license) {
        license_ = new QPushButton("라이선스", attribution);
        license_->setObjectName("voice.license");
        license_->setFlat(true);
        license_->setCursor(Qt::PointingHandCursor);
        license_->setFont(Theme::font(TextStyle::caption));
        license_->setStyleSheet(
            QString("QPushButton { color: %1; border: none; padding: 0; }").arg(Theme::accent().name()));
        // The handler copies the path, since `license` is gone once the constructor returns, but
        // holds the workspace as a bare pointer. With a null workspace a click does nothing.
        QObject::connect(license_, &QPushButton::clicked, license_, [workspace, file = *license] {
            if (workspace) workspace->open(file);
        });
        line->addWidget(license_);
    }
    column->addWidget(attribution);
    // The credit and licence note belong to Fish Audio Drama 3: shown only where it is the voice and runs.
    attribution->setVisible(lines.speaking.label.id == "fish.drama3" && lines.speaking.unavailable.empty());
    setContent(content);
}

VoiceToolCard* VoiceToolCard::current(Workspace* workspace, QWidget* parent) {
    VoiceToolLines lines = voiceToolLines(vel::VoiceEngineChoice::physicalMemory(),
                                          VoiceToolEnvironment::current(), vel::VoiceRuntime::isInstalled);
    return new VoiceToolCard(lines, voiceLicenseFile(), workspace, parent);
}

QWidget* VoiceToolCard::toolRow(const VoiceToolLine& tool, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* title = textLabel(qtext(tool.title), TextStyle::body, Theme::secondaryLabel());
    // The same fixed width in both rows makes the two engine names start at the same x.
    title->setFixedWidth(64);
    line->addWidget(title);
    // The minimum set below is the smaller of the text's own width and 110 pixels: a name 80 wide
    // keeps all 80, while one 180 wide may be cut down to 110 and no further.
    auto* label = shrinkingLine(qtext(tool.label.title), TextStyle::body, Theme::label(), QFont::Medium);
    label->setObjectName("voice.label");
    // The engine's name gives way last: the detail after it shrinks first.
    label->setMinimumWidth(std::min(label->fontMetrics().horizontalAdvance(label->text()), 110));
    line->addWidget(label);
    // An engine that cannot run here claims no "온디바이스" nor credit: the detail says why instead.
    const std::string& detailText = tool.unavailable.empty() ? tool.label.detail : tool.unavailableDetail;
    auto* detail = shrinkingLine(qtext(detailText), TextStyle::caption, Theme::secondaryLabel());
    detail->setObjectName("voice.detail");
    line->addWidget(detail);
    line->addStretch(1);
    if (tool.showsStatus) {
        Pill* pill = nullptr;
        // Being unable to run is tested before being installed: a tool with a reason in
        // `unavailable` shows "불가" even when its model is present, and the tooltip repeats that
        // reason.
        if (!tool.unavailable.empty()) {
            pill = new Pill("불가", std::nullopt, Theme::color(SystemColor::secondaryLabel), false);
            pill->setToolTip(qtext("불가 — " + tool.unavailable));
        } else if (tool.installed) {
            pill = new Pill("설치됨", std::nullopt, Theme::color(SystemColor::green), false);
        } else {
            pill = new Pill("준비 필요", std::nullopt, Theme::color(SystemColor::orange), false);
        }
        pill->setObjectName("voice.status");
        line->addWidget(pill);
    } else {
        auto* note = shrinkingLine(qtext(tool.note), TextStyle::caption, Theme::secondaryLabel());
        note->setObjectName("voice.note");
        line->addWidget(note);
    }
    return row;
}

} // namespace dravik
