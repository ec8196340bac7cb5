/*
 * Supplies the fonts and colours of the interface and installs them on the application. `apply`
 * builds the palette from the same colour functions that widgets can call directly, then makes
 * icon themes findable. Text colours pass through `textColor`, which works out the palest ground
 * the text may sit on and has `readable` adjust the colour against it. Named tints are looked up
 * in a separate table outside the theme namespace.
 */
#include "Dravik/UI/Visual/Theme.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPalette>

#include "Dravik/Model/Demo/ScreenCheck.h"

namespace dravik {

namespace Theme {

void apply(QApplication& application) {
    application.setFont(font(TextStyle::body));
    QPalette palette;
    palette.setColor(QPalette::Window, windowBackground());
    palette.setColor(QPalette::WindowText, label());
    palette.setColor(QPalette::Base, QColor(255, 255, 255));
    palette.setColor(QPalette::AlternateBase, secondaryBackground());
    palette.setColor(QPalette::Text, label());
    palette.setColor(QPalette::PlaceholderText, tertiaryLabel());
    palette.setColor(QPalette::Button, QColor(255, 255, 255));
    palette.setColor(QPalette::ButtonText, label());
    palette.setColor(QPalette::Highlight, accent());
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 255));
    palette.setColor(QPalette::ToolTipText, label());
    palette.setColor(QPalette::Link, accent());
    palette.setColor(QPalette::Mid, separator());
    // Setting a role without a group fills all groups, so the disabled colours must follow the
    // general ones or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, tertiaryLabel());
    palette.setColor(QPalette::Disabled, QPalette::Text, tertiaryLabel());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, tertiaryLabel());
    application.setPalette(palette);
    // Without a desktop session (offscreen, a bare X server) Qt looks for icon themes nowhere but in its
    // resources: add the freedesktop places.
    QStringList searchPaths = QIcon::themeSearchPaths();
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + "/.local/share");
    QStringList dataDirs =
        qEnvironmentVariable("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(':', Qt::SkipEmptyParts);
    // Paths are appended, and only when absent, so those Qt already has keep precedence and
    // calling this again adds no duplicates. With neither variable set, the folders tried are
    // `~/.local/share/icons`, `/usr/local/share/icons` and `/usr/share/icons`, in that order.
    for (const QString& folder : QStringList{dataHome} + dataDirs) {
        QString icons = folder + "/icons";
        if (!searchPaths.contains(icons)) searchPaths.append(icons);
    }
    QIcon::setThemeSearchPaths(searchPaths);
    // "hicolor" is the freedesktop fallback theme, so it counts as no choice; any other theme
    // already set is kept.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") QIcon::setThemeName("Adwaita");
}

int pixelSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title:
        return 22;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::caption:
    case TextStyle::caption2:
        return 10;
    }
    // Reached only by a value outside the enumeration; it gets the body size.
    return 13;
}

QFont font(TextStyle style, QFont::Weight weight) {
    QFont font(fontFamily);
    font.setPixelSize(pixelSize(style));
    // Headline and body are both 13 pixels, so weight tells them apart. A caller asking for a
    // headline in `Normal` still gets `DemiBold`; any other weight is used as given.
    font.setWeight(style == TextStyle::headline && weight == QFont::Normal ? QFont::DemiBold : weight);
    // Hangul and Latin from the one CJK family; other scripts fall back as the system decides.
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QColor color(SystemColor color) {
    switch (color) {
    case SystemColor::green:
        return QColor(52, 168, 83);
    case SystemColor::blue:
        return QColor(0, 122, 255);
    case SystemColor::orange:
        return QColor(242, 140, 0);
    case SystemColor::red:
        return QColor(230, 55, 45);
    case SystemColor::accent:
        return accent();
    case SystemColor::white:
        return QColor(255, 255, 255);
    case SystemColor::secondaryLabel:
        return secondaryLabel();
    case SystemColor::yellow:
        return QColor(255, 204, 0);
    case SystemColor::gray:
        return QColor(142, 142, 147);
    }
    return accent();
}

// Only the text's alpha is handed to the check; the background counts as opaque. The result is
// opaque too, so a caller that needs the alpha has to put it back.
QColor readable(const QColor& text, const QColor& background, bool large) {
    auto colour =
        ScreenCheck::readableColour({text.red(), text.green(), text.blue(), text.alpha()},
                                    {background.red(), background.green(), background.blue()}, large);
    return QColor(colour.red, colour.green, colour.blue);
}

QColor textColor(const QColor& text) {
    const QColor window = windowBackground();
    // Translucent colours and those at least as light as the window, such as white, are returned
    // unchanged.
    if (text.alpha() < 255 || text.lightness() >= window.lightness()) return text;
    // The palest tints of one colour under its own text are 18% of it over the window.
    constexpr double share = 0.18;
    // For the accent (0, 122, 255) over the window (240, 240, 243) this gives (197, 219, 245): red
    // is 240 × 0.82 + 0 × 0.18 = 196.8, rounded up.
    const QColor ground(qRound(window.red() * (1 - share) + text.red() * share),
                        qRound(window.green() * (1 - share) + text.green() * share),
                        qRound(window.blue() * (1 - share) + text.blue() * share));
    QColor shown = readable(text, ground);
    shown.setAlpha(255);
    return shown;
}

QColor groundUnderWhite(const QColor& ground) {
    // Contrast is symmetric: the ground that reads as text on white carries white text as well.
    QColor shown = readable(ground, QColor(255, 255, 255));
    // `readable` drops the alpha, so a translucent ground gets its own back here.
    shown.setAlpha(ground.alpha());
    return shown;
}

QColor windowBackground() {
    return QColor(240, 240, 243);
}
QColor secondaryBackground() {
    return QColor(250, 250, 252);
}
QColor label() {
    return QColor(29, 29, 31);
}
QColor secondaryLabel() {
    // Dark enough for 4.5:1 on the window's background.
    return QColor(106, 106, 111);
}
QColor tertiaryLabel() {
    return QColor(160, 160, 166);
}
QColor quaternaryLabel() {
    return QColor(208, 208, 214);
}
QColor separator() {
    return QColor(198, 198, 202);
}
QColor accent() {
    return QColor(0, 122, 255);
}
// An alpha of 217 is about 85% opaque, so what lies beneath shows through slightly.
QColor barMaterial() {
    return QColor(246, 246, 248, 217);
}

} // namespace Theme

namespace {

// Channels run from 0 to 1, as `QColor::fromRgbF` takes them, unlike the 0 to 255 used for the
// theme's colours.
struct NamedTint {
    std::string_view name;
    double red, green, blue;
};

constexpr NamedTint namedTints[] = {
    {"purple", 0.45, 0.33, 0.86}, {"teal", 0.05, 0.56, 0.58}, {"indigo", 0.27, 0.31, 0.75},
    {"orange", 0.9, 0.47, 0.1},   {"pink", 0.86, 0.28, 0.48}, {"green", 0.2, 0.62, 0.33},
    {"blue", 0.14, 0.45, 0.85},
};

} // namespace

// Names match exactly, including case. An unknown name gives the accent, so the result alone can't
// show whether the name was found; `isTintName` can. "orange", "green" and "blue" here are
// different shades from the system colours of those names.
QColor tintColor(std::string_view named) {
    for (const auto& tint : namedTints) {
        if (tint.name == named) return QColor::fromRgbF(tint.red, tint.green, tint.blue);
    }
    return Theme::accent();
}

bool isTintName(std::string_view named) {
    for (const auto& tint : namedTints) {
        if (tint.name == named) return true;
    }
    return false;
}

} // namespace dravik
