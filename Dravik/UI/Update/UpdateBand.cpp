/*
 * Turns the checker's plain description of a band into a widget. The make function picks the
 * colour, builds the restart button and checks the link; the constructor then lays the parts out
 * in one row. The contents are fixed at construction, so a changed description needs a new widget.
 * A click on the link goes out through a Workspace, a click on the button to the callback given to
 * make.
 */
#include "Dravik/UI/Update/UpdateBand.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/Theme.h"
#include "Dravik/UI/Shell/Workspace.h"
#include "OTAUpdate/UpdateBand.h"

namespace dravik {

namespace {

QColor bandTint(ota::UpdateBand::Tint tint) {
    switch (tint) {
    case ota::UpdateBand::Tint::orange:
        return Theme::color(SystemColor::orange);
    case ota::UpdateBand::Tint::gray:
        return Theme::color(SystemColor::gray);
    case ota::UpdateBand::Tint::blue:
        return Theme::color(SystemColor::blue);
    case ota::UpdateBand::Tint::green:
        return Theme::color(SystemColor::green);
    }
    // A value that no case names falls back to gray.
    return Theme::color(SystemColor::gray);
}

} // namespace

UpdateBand::UpdateBand(QString text, QColor tint, bool spinner, std::optional<QUrl> link, QWidget* trailing,
                       QWidget* parent)
    : QWidget(parent), tint_(std::move(tint)), link_(std::move(link)) {
    setObjectName("update.band");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    if (spinner) {
        spinner_ = new Spinner(14, this);
        row->addWidget(spinner_, 0, Qt::AlignVCenter);
    }
    text_ = new QLabel(std::move(text), this);
    // Keeps angle brackets in the sentence from being read as markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(Theme::font(TextStyle::callout));
    text_->setWordWrap(true);
    // Measured from the label's font, so the font must be set first: a line spacing of 17 gives a
    // limit of 34 pixels.
    text_->setMaximumHeight(QFontMetrics(text_->font()).lineSpacing() * 2);
    // The sentence takes the free width, so that it wraps only when the band is narrow; a wrapping label
    // left to its own preference breaks far too early.
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    if (link_) {
        linkLabel_ = new QLabel(this);
        linkLabel_->setObjectName("update.band.link");
        linkLabel_->setFont(Theme::font(TextStyle::callout));
        linkLabel_->setTextFormat(Qt::RichText);
        // Escaping turns "&" and quotes into entities, so that the address cannot end the href
        // attribute early: "?x=1&y=2" is written "?x=1&amp;y=2". Passing both strings to one arg
        // call fills the places in a single pass, so a "%20" in the address is not taken for a
        // place marker.
        linkLabel_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                .arg(link_->toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                     QString::fromUtf8(ota::UpdateBand::linkLabel.data(),
                                                       ota::UpdateBand::linkLabel.size())));
        linkLabel_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // Opens the captured QUrl and ignores the text the signal carries, so the trip through
        // HTML cannot alter the address.
        connect(linkLabel_, &QLabel::linkActivated, this, [url = *link_] { Workspace().open(url); });
        row->addWidget(linkLabel_, 0, Qt::AlignVCenter);
    }
    if (trailing) {
        // The button from make has no parent until here; from now on the band owns it.
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

UpdateBand* UpdateBand::make(const ota::UpdateBand& band, std::function<void()> onRestart, QWidget* parent) {
    QWidget* trailing = nullptr;
    if (band.restartButton) {
        auto* button = new QPushButton(
            QString::fromUtf8(ota::UpdateBand::restartLabel.data(), ota::UpdateBand::restartLabel.size()));
        button->setObjectName("update.restartNow");
        button->setFont(Theme::font(TextStyle::callout));
        // The callback moves into the connection and lives as long as the button does.
        QObject::connect(button, &QPushButton::clicked, button, [onRestart = std::move(onRestart)] {
            if (onRestart) onRestart();
        });
        trailing = button;
    }
    std::optional<QUrl> link;
    if (band.link) link = QUrl(QString::fromStdString(*band.link), QUrl::StrictMode);
    // Strict parsing leaves a malformed address invalid. Such a band is still shown, only without
    // its link.
    if (link && !link->isValid()) link.reset();
    return new UpdateBand(QString::fromStdString(band.text), bandTint(band.tint), band.spinner,
                          std::move(link), trailing, parent);
}

QString UpdateBand::text() const {
    return text_->text();
}

void UpdateBand::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor ground = tint_;
    ground.setAlphaF(0.15);
    // The plain ground goes first so that the thin tint mixes with it: a tint channel of 0 over a
    // ground of 255 gives about 217.
    painter.fillRect(rect(), Theme::windowBackground());
    painter.fillRect(rect(), ground);
}

} // namespace dravik
