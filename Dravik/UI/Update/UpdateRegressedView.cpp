/*
 * Stacks an icon, a headline, the two builds, advice and a button in a column over a red ground
 * that the view paints itself. Equal stretches at the top and the bottom keep the column centred
 * vertically at any height. The button only runs the callback: it neither hides nor deletes the
 * view, which stays up until its owner removes it.
 */
#include "Dravik/UI/Update/UpdateRegressedView.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// The colour goes in through the label's own palette, under the role QLabel draws its text with.
// The opacity becomes the alpha of the white, so 0.9 lets a tenth of the red through.
QLabel* whiteText(const QString& text, const QFont& font, double opacity, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    QColor white = Qt::white;
    white.setAlphaF(opacity);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, white);
    label->setPalette(palette);
    return label;
}

// Takes the desktop's fixed-width family but the theme's size, so the build lines keep to the
// scale of the other text.
QFont monospacedCallout() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(Theme::pixelSize(TextStyle::callout));
    return font;
}

} // namespace

UpdateRegressedView::UpdateRegressedView(QString installed, QString server, std::function<void()> onContinue,
                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName("update.regressed");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch(1);

    auto* symbol = new QLabel(this);
    SymbolIcon::markSymbol(symbol, "exclamationmark.octagon.fill");
    symbol->setPixmap(SymbolIcon::pixmap("exclamationmark.octagon.fill", 48, Qt::white, devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignHCenter);
    column->addWidget(symbol);

    column->addWidget(whiteText("업데이트 서버가 이 앱보다 뒤에 있습니다",
                                Theme::font(TextStyle::title2, QFont::Bold), 1.0, this));

    // A column of its own lets the two builds stand 4 pixels apart as a pair, against 16 between
    // the other parts.
    auto* builds = new QVBoxLayout;
    builds->setSpacing(4);
    installed_ = whiteText("설치된 빌드 " + installed, monospacedCallout(), 0.9, this);
    server_ = whiteText("서버 빌드 " + server, monospacedCallout(), 0.9, this);
    server_->setObjectName("update.server");
    builds->addWidget(installed_);
    builds->addWidget(server_);
    column->addLayout(builds);

    auto* advice =
        whiteText("누군가 옛 빌드를 올렸거나 서버가 백업에서 복원됐습니다. 이 앱은 계속 쓸 수 있지만 "
                  "새로 설치하면 옛 빌드가 됩니다. 팀에 알려 주세요.",
                  Theme::font(TextStyle::body), 0.9, this);
    // The advice is the one text here that wraps; without this its full length would set the least
    // width of the view. The side margins take 64 pixels from the label, so one 400 wide leaves
    // 336 for the text.
    advice->setWordWrap(true);
    advice->setContentsMargins(32, 0, 32, 0);
    column->addWidget(advice);

    continue_ = new QPushButton("계속", this);
    continue_->setObjectName("update.regressed.continue");
    continue_->setFont(Theme::font(TextStyle::body, QFont::DemiBold));
    continue_->setCursor(Qt::PointingHandCursor);
    // The button's text has the same red as the ground. The name() call writes it as "#rrggbb"
    // without alpha, so it is opaque here while the ground is not.
    QColor red = Theme::color(SystemColor::red);
    continue_->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; border: none;"
                                            " border-radius: 8px; padding: 8px 22px; }"
                                            "QPushButton:pressed { background: #e6e6e6; }")
                                 .arg(red.name()));
    connect(continue_, &QPushButton::clicked, this, [onContinue = std::move(onContinue)] {
        // An empty callback makes the button do nothing.
        if (onContinue) onContinue();
    });
    column->addWidget(continue_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// Gives the whole line with its prefix, not the build alone: for "1.2 (34)" the result is "설치된 빌드
// 1.2 (34)".
QString UpdateRegressedView::installedText() const {
    return installed_->text();
}

QString UpdateRegressedView::serverText() const {
    return server_->text();
}

void UpdateRegressedView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor red = Theme::color(SystemColor::red);
    // A twentieth of what lies beneath shows through: a red channel of 255 over 0 comes out at
    // about 242.
    red.setAlphaF(0.95);
    painter.fillRect(rect(), red);
}

} // namespace dravik
