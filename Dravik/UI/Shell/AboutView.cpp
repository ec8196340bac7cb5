/*
 * Lays out an about window's content and keeps its version line and branch note matched to the
 * release track. The constructor builds the fixed parts with an empty version label, then follows
 * the checker's track; each track it delivers goes to refresh, which asks the build facts for the
 * version line and the origin. The version line is rewritten each time, while the branch note is
 * replaced only when the origin differs from the one last shown.
 */
#include "Dravik/UI/Shell/AboutView.h"
#include "QuarnAI/Core/PlatformEngines.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Dravik/UI/Shell/ModelBinding.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "OTAUpdate/UpdateChecker.h"

namespace dravik {

namespace {

QLabel* aboutText(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    return textLabel(text, font, color, parent);
}

// The families are tried in order, glyph by glyph: DejaVu Sans Mono has no Hangul, so Korean in a
// branch name comes from the next family that has it. The style hint only steers the choice when
// none of the named families is installed.
QFont monospaced(TextStyle style) {
    QFont font = Theme::font(style);
    font.setStyleHint(QFont::Monospace);
    font.setFamilies({"DejaVu Sans Mono", "Noto Sans Mono CJK KR", Theme::fontFamily});
    return font;
}

} // namespace

BranchNote::BranchNote(std::string name, std::optional<std::string> description, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(2);
    QColor orange = Theme::color(SystemColor::orange);
    auto* branch = new SymbolLabel(QString::fromStdString(name), std::string("arrow.triangle.branch"),
                                   monospaced(TextStyle::caption), orange, orange, this);
    branch->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(branch);
    QString text = description ? QString::fromStdString(*description) : missingDescriptionHint(name);
    description_ = aboutText(text, Theme::font(TextStyle::callout),
                             description ? Theme::label() : Theme::tertiaryLabel(), this);
    description_->setObjectName("about.branchDescription");
    description_->setWordWrap(true);
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(description_);
}

// The pieces are joined as UTF-8 bytes and decoded once; for a branch `demo` the command reads git
// config branch.demo.description "…".
QString BranchNote::missingDescriptionHint(const std::string& name) {
    return QString::fromStdString("브랜치 설명이 없습니다 — git config branch." + name +
                                  ".description \"…\"");
}

QString AboutView::ownerNotice() {
    return "© 2026 Quarn. Dravik과 시연 시나리오의 권리는 Quarn에 있어요.";
}

AboutView::AboutView(ota::UpdateChecker& checker, BuildFacts facts, QWidget* parent)
    : QWidget(parent), facts_(std::move(facts)) {
    setObjectName("about.window");
    setFixedWidth(fixedWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setPixmap(appIconPixmap(72));
    icon->setFixedSize(72, 72);
    header->addWidget(icon, 0, Qt::AlignTop);
    // Kept as a member because refresh inserts and removes the branch note in this column after
    // construction.
    titles_ = new QVBoxLayout;
    titles_->setSpacing(4);
    titles_->addWidget(
        aboutText("Dravik", Theme::font(TextStyle::title2, QFont::DemiBold), Theme::label(), this));
    version_ = aboutText({}, Theme::font(TextStyle::callout), Theme::secondaryLabel(), this);
    version_->setObjectName("about.version");
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles_->addWidget(version_);
    titles_->addStretch(1);
    header->addLayout(titles_, 1);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::separator().name()));
    column->addWidget(divider);

    auto* credits = new QVBoxLayout;
    credits->setSpacing(4);
    // The voices and the recognizer are credited where they run; this machine's local models always.
    const bool voices = quarn::PlatformEngines::mlxRuns();
    if (voices) {
        credits->addWidget(aboutText("Built with Fish Audio", Theme::font(TextStyle::caption, QFont::DemiBold),
                                     Theme::label(), this));
    }
    auto* components = aboutText(voices ? "음성 합성 Fish Audio Drama 3 (Fish Audio Community License) · Qwen3-TTS · "
                                          "받아쓰기 Qwen3-ASR · 로컬 모델 Ollama"
                                        : "로컬 모델 Ollama",
                                 Theme::font(TextStyle::caption), Theme::secondaryLabel(), this);
    components->setObjectName("about.components");
    components->setWordWrap(true);
    credits->addWidget(components);
    auto* owner = aboutText(ownerNotice(), Theme::font(TextStyle::caption), Theme::tertiaryLabel(), this);
    owner->setWordWrap(true);
    credits->addWidget(owner);
    column->addLayout(credits);

    // Comes last because refresh writes to version_ and inserts into titles_, which have to exist
    // by then.
    follow<ota::ReleaseTrack>(this, checker.track(),
                              [this](const ota::ReleaseTrack& track) { refresh(track); });
}

QString AboutView::versionText() const {
    return version_->text();
}

void AboutView::refresh(const ota::ReleaseTrack& track) {
    vel::BuildOrigin origin = facts_.origin(track);
    version_->setText(QString::fromStdString(facts_.versionLine(track)));
    // shownOrigin_ starts empty and an empty optional equals no origin, so the first call always
    // passes. Later a track change with the same origin stops here, which keeps the existing note
    // and any text selected in it.
    if (origin == shownOrigin_) return;
    shownOrigin_ = origin;
    if (branchNote_) {
        // removeWidget only takes the note out of the layout; the widget still belongs to this
        // view, so it is deleted and the pointer cleared, since the return below may leave without
        // a new one.
        titles_->removeWidget(branchNote_);
        delete branchNote_;
        branchNote_ = nullptr;
    }
    if (origin.kind != vel::BuildOrigin::Kind::branch) return;
    branchNote_ = new BranchNote(origin.branchName, origin.branchDescription, this);
    // Index 0 is the title and 1 the version, so 2 puts the note under the version and above the
    // stretch.
    titles_->insertWidget(2, branchNote_);
}

} // namespace dravik
