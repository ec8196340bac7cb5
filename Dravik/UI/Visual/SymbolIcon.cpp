/*
 * Turns a symbol name into a coloured picture, taken from the desktop icon theme, else from a
 * built-in SVG drawing, else from a neutral placeholder. One table gives the row, source picks the
 * origin, and pixmap renders it, replaces its colours with the requested one and keeps the result
 * in Qt's global pixmap cache. Placeholders are also noted by cache key, so a picture can later be
 * traced to the name it stood for. The application icon is drawn separately with painter calls.
 * The shared cache and placeholder map tie symbol drawing to the main thread.
 */
#include "Dravik/UI/Visual/SymbolIcon.h"

#include <QFile>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QWidget>
#include <unordered_map>

namespace dravik {

namespace {

// One symbol's possible origins. The views point at string literals, so a row owns nothing and
// stays valid for the whole run. An empty theme or art means that the symbol has no such origin; a
// row with only a theme name depends on the installed icon theme and otherwise shows the
// placeholder.
struct SymbolRow {
    std::string_view name;
    // A freedesktop icon, tried first.
    std::string_view theme;
    // Our own drawing: the inside of a 16 × 16 SVG, drawn in black and recoloured.
    std::string_view art;
};

// Strokes use these defaults unless an element says otherwise.
constexpr std::string_view svgHead =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
    R"(<g fill="none" stroke="#000" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round">)";
// Closes the group and the root element that svgHead opens, so an art string holds only the shapes
// between them. Shapes inherit no fill and a 1.4 stroke from that group, so a solid one has to set
// its own fill, and stroke none keeps it to its exact outline: a circle of radius 7 then covers 1
// to 15 of the 16 units, while the stroke would push its edge out by another 0.7.
constexpr std::string_view svgTail = "</g></svg>";

// The lookup takes the first row with a matching name, so a second row of the same name would
// never be used; order has no other effect. In art, #000 marks what takes the requested colour and
// #fff what becomes a hole, so a grey would come out partly transparent. A row may fill both
// origins: minus.magnifyingglass uses zoom-out-symbolic where the theme has it and its own drawing
// elsewhere, while cpu uses its drawing on every desktop.
constexpr SymbolRow symbolRows[] = {
    // Readiness.
    {"checkmark.circle.fill", "",
     R"(<circle cx="8" cy="8" r="7" fill="#000" stroke="none"/>)"
     R"(<path d="M4.8 8.2 L7 10.3 L11.2 5.8" stroke="#fff" stroke-width="1.6" fill="none"/>)"},
    {"arrow.down.circle", "",
     R"(<circle cx="8" cy="8" r="6.6"/><path d="M8 4.5 V11 M5.2 8.4 L8 11.2 L10.8 8.4"/>)"},
    {"arrow.down.to.line", "", R"(<path d="M8 2 V10.5 M4.6 7.2 L8 10.6 L11.4 7.2 M3 13.8 H13"/>)"},
    {"xmark.octagon", "",
     R"(<path d="M5.3 1.6 H10.7 L14.4 5.3 V10.7 L10.7 14.4 H5.3 L1.6 10.7 V5.3 Z"/>)"
     R"(<path d="M5.8 5.8 L10.2 10.2 M10.2 5.8 L5.8 10.2"/>)"},
    // Engines.
    {"apple.intelligence", "",
     R"(<path d="M7 1.5 C7.5 4.8 8.2 5.5 11.5 6 C8.2 6.5 7.5 7.2 7 10.5 C6.5 7.2 5.8 6.5 2.5 6 C5.8 5.5 6.5 4.8 7 1.5 Z" fill="#000"/>)"
     R"(<path d="M12 9.5 C12.3 11.3 12.7 11.7 14.5 12 C12.7 12.3 12.3 12.7 12 14.5 C11.7 12.7 11.3 12.3 9.5 12 C11.3 11.7 11.7 11.3 12 9.5 Z" fill="#000"/>)"},
    {"cpu", "",
     R"(<rect x="4" y="4" width="8" height="8" rx="1.2"/><rect x="6.3" y="6.3" width="3.4" height="3.4" fill="#000" stroke="none"/>)"
     R"(<path d="M6 4 V1.8 M10 4 V1.8 M6 12 V14.2 M10 12 V14.2 M4 6 H1.8 M4 10 H1.8 M12 6 H14.2 M12 10 H14.2"/>)"},
    {"viewfinder", "",
     R"(<path d="M2 5.5 V3 Q2 2 3 2 H5.5 M10.5 2 H13 Q14 2 14 3 V5.5 M14 10.5 V13 Q14 14 13 14 H10.5 M5.5 14 H3 Q2 14 2 13 V10.5"/>)"},
    {"waveform", "",
     R"(<path d="M2 7 V9 M4.4 5 V11 M6.8 2.5 V13.5 M9.2 4.5 V11.5 M11.6 6 V10 M14 7.2 V8.8"/>)"},
    {"speaker.wave.2", "audio-volume-medium-symbolic", ""},
    {"speaker.wave.3", "audio-volume-high-symbolic", ""},
    {"translate", "",
     R"(<path d="M1.8 3.5 H8.2 M5 2 V3.5 M7 3.5 C6.3 6.6 4.4 8.6 2 9.6 M3.7 5.6 C4.6 7.4 6 8.6 7.6 9.2"/>)"
     R"(<path d="M8.2 14 L10.9 7 L13.6 14 M9.2 11.6 H12.6"/>)"},
    {"paintpalette", "preferences-color-symbolic", ""},
    {"point.3.connected.trianglepath.dotted", "",
     R"(<path d="M4 12 L8 3.8 L12.2 11.6 Z" stroke-dasharray="1.2 1.6"/>)"
     R"(<circle cx="4" cy="12" r="1.8" fill="#000"/><circle cx="8" cy="3.8" r="1.8" fill="#000"/><circle cx="12.2" cy="11.6" r="1.8" fill="#000"/>)"},
    {"doc.text", "text-x-generic-symbolic", ""},
    // The analysis program: code that computes, no model.
    {"function", "", R"(<path d="M11 2.6 Q8.6 1.8 8.1 4.2 L6.4 12.4 Q5.9 14.6 3.6 13.6 M5.2 6.4 H10.2"/>)"},
    // Flows.
    {"phone.arrow.down.left", "call-incoming-symbolic", ""},
    {"waveform.and.mic", "audio-input-microphone-symbolic", ""},
    {"doc.on.doc", "edit-copy-symbolic", ""},
    {"magnifyingglass", "system-search-symbolic", ""},
    // The presenter zoom.
    {"arrow.up.left.and.arrow.down.right", "",
     R"(<path d="M2.4 6.4 V2.4 H6.4 M2.6 2.6 L6.6 6.6 M13.6 9.6 V13.6 H9.6 M13.4 13.4 L9.4 9.4"/>)"},
    {"minus.magnifyingglass", "zoom-out-symbolic",
     R"(<circle cx="6.8" cy="6.8" r="4.8"/><path d="M10.3 10.3 L14.2 14.2 M4.6 6.8 H9"/>)"},
    {"plus.magnifyingglass", "zoom-in-symbolic",
     R"(<circle cx="6.8" cy="6.8" r="4.8"/><path d="M10.3 10.3 L14.2 14.2 M4.6 6.8 H9 M6.8 4.6 V9"/>)"},
    {"eye", "view-reveal-symbolic", ""},
    {"mic.and.signal.meter", "microphone-sensitivity-high-symbolic", ""},
    {"captions.bubble", "media-view-subtitles-symbolic", ""},
    {"mic.circle.fill", "",
     R"(<circle cx="8" cy="8" r="7.4" fill="#000" stroke="none"/>)"
     R"(<rect x="6.4" y="3.4" width="3.2" height="5.8" rx="1.6" fill="#fff" stroke="none"/>)"
     R"(<path d="M4.8 7.8 Q4.8 10.8 8 10.8 Q11.2 10.8 11.2 7.8 M8 10.8 V12.8" stroke="#fff" stroke-width="1.1"/>)"},
    {"timer", "", R"(<circle cx="8" cy="9" r="5.8"/><path d="M8 9 L10.4 6.6 M6.4 1.8 H9.6 M8 1.8 V3.2"/>)"},
    {"doc.text.viewfinder", "scanner-symbolic", ""},
    {"character.bubble", "",
     R"(<path d="M3 2.5 H13 Q14.3 2.5 14.3 3.8 V10 Q14.3 11.3 13 11.3 H7.5 L4.6 13.8 V11.3 H3 Q1.7 11.3 1.7 10 V3.8 Q1.7 2.5 3 2.5 Z"/>)"
     R"(<path d="M5.4 9 L8 4.6 L10.6 9 M6.3 7.6 H9.7"/>)"},
    {"square.split.3x1", "",
     R"(<rect x="1.6" y="3" width="12.8" height="10" rx="1.6"/><path d="M5.9 3 V13 M10.1 3 V13"/>)"},
    {"paintbrush", "applications-graphics-symbolic", ""},
    {"chart.bar.doc.horizontal", "",
     R"(<path d="M3.5 1.8 H9.5 L12.5 4.8 V14.2 H3.5 Z"/><path d="M5.6 7.2 H10.4 M5.6 9.6 H8.8 M5.6 12 H9.8"/>)"},
    {"checkmark.rectangle.stack", "",
     R"(<path d="M4 2.2 H12 M3 4.2 H13"/><rect x="1.8" y="6" width="12.4" height="8.2" rx="1.4"/><path d="M5.6 10.1 L7.3 11.7 L10.5 8.4"/>)"},
    {"sun.horizon", "daytime-sunrise-symbolic", ""},
    {"signature", "",
     R"(<path d="M1.8 11.2 C3.4 8.4 4.6 3.8 3.8 3.2 C2.8 2.6 2.6 9.8 4.6 10.4 C6 10.8 6.6 6.4 7.6 6.6 C8.6 6.8 7.8 10.2 9 10.2 C10 10.2 10.6 8.4 11.6 8.6 C12.4 8.8 12.2 10 14.2 9.8"/>)"
     R"(<path d="M1.8 13.6 H14.2"/>)"},
    {"terminal", "utilities-terminal-symbolic", ""},
    {"text.badge.star", "star-new-symbolic", ""},
    {"person.3", "system-users-symbolic", ""},
    {"doc.text.magnifyingglass", "",
     R"(<path d="M9.5 14.2 H3.5 V1.8 H9.5 L12.5 4.8 V7"/><path d="M5.6 5.4 H8.4 M5.6 7.8 H7.6"/>)"
     R"(<circle cx="10.6" cy="10.6" r="2.4"/><path d="M12.4 12.4 L14.4 14.4"/>)"},
    {"eye.slash", "view-conceal-symbolic", ""},
    {"pencil.and.outline", "document-edit-symbolic", ""},
    // Catalog packages.
    {"cross.case", "",
     R"(<rect x="1.8" y="4.6" width="12.4" height="9.2" rx="1.6"/><path d="M6 4.6 V3 Q6 2.2 6.8 2.2 H9.2 Q10 2.2 10 3 V4.6"/>)"
     R"(<path d="M8 6.8 V11.6 M5.6 9.2 H10.4" stroke-width="1.8"/>)"},
    {"cup.and.saucer", "",
     R"(<path d="M3 5 H11 V8.4 Q11 11.4 7 11.4 Q3 11.4 3 8.4 Z"/><path d="M11 6 H12.2 Q13.8 6 13.8 7.4 Q13.8 8.8 12.2 8.8 H10.8"/>)"
     R"(<path d="M1.8 13.4 H14.2"/><path d="M5.4 1.8 Q6 2.8 5.4 3.6 M8.4 1.8 Q9 2.8 8.4 3.6"/>)"},
    {"graduationcap", "",
     R"(<path d="M8 2.8 L15 6 L8 9.2 L1 6 Z"/><path d="M4.2 7.6 V11 Q8 13.6 11.8 11 V7.6"/><path d="M14.2 6.4 V10.4"/>)"},
    {"briefcase", "",
     R"(<rect x="1.8" y="4.6" width="12.4" height="9.2" rx="1.6"/><path d="M6 4.6 V3 Q6 2.2 6.8 2.2 H9.2 Q10 2.2 10 3 V4.6"/>)"
     R"(<path d="M1.8 8.6 H14.2 M7 8.6 V9.8 H9 V8.6"/>)"},
    // Shared by the screens.
    {"circle.fill", "", R"(<circle cx="8" cy="8" r="7" fill="#000" stroke="none"/>)"},
    {"minus.circle", "", R"(<circle cx="8" cy="8" r="6.6"/><path d="M4.8 8 H11.2"/>)"},
    {"folder", "folder-symbolic", ""},
    {"gearshape", "emblem-system-symbolic", ""},
    {"exclamationmark.triangle", "dialog-warning-symbolic", ""},
    {"info.circle", "dialog-information-symbolic", ""},
    {"wifi.slash", "network-offline-symbolic", ""},
    {"play.fill", "media-playback-start-symbolic", ""},
    {"stop.fill", "media-playback-stop-symbolic", ""},
    {"arrow.clockwise", "view-refresh-symbolic", ""},
    {"house", "go-home-symbolic", ""},
    {"internaldrive", "drive-harddisk-symbolic", ""},
    {"trash", "user-trash-symbolic", ""},
    {"shippingbox", "package-x-generic-symbolic", ""},
    {"memorychip", "",
     R"(<rect x="1.6" y="4.5" width="12.8" height="6" rx="1"/><path d="M4.2 10.5 V12.5 M6.7 10.5 V12.5 M9.3 10.5 V12.5 M11.8 10.5 V12.5"/>)"
     R"(<rect x="4" y="6.4" width="2.2" height="2.2" fill="#000" stroke="none"/><rect x="9.8" y="6.4" width="2.2" height="2.2" fill="#000" stroke="none"/>)"},
    // Preparation.
    {"checkmark.circle", "", R"(<circle cx="8" cy="8" r="6.6"/><path d="M5 8.2 L7.1 10.2 L11 6"/>)"},
    {"xmark.circle.fill", "",
     R"(<circle cx="8" cy="8" r="7" fill="#000" stroke="none"/>)"
     R"(<path d="M5.6 5.6 L10.4 10.4 M10.4 5.6 L5.6 10.4" stroke="#fff" stroke-width="1.6"/>)"},
    {"hand.raised.circle", "",
     R"(<circle cx="8" cy="8" r="6.6"/>)"
     R"(<path d="M6.2 9.6 V5.4 M7.6 9 V4.4 M9 9 V4.8 M10.3 9.4 V6 M6.2 9.6 Q6.4 12 8.4 12 Q10.3 12 10.3 9.4 M6.2 8.8 L5 7.8"/>)"},
    {"nosign", "", R"(<circle cx="8" cy="8" r="6.4"/><path d="M3.5 12.5 L12.5 3.5"/>)"},
    {"circle.dashed", "", R"(<circle cx="8" cy="8" r="6.4" stroke-dasharray="2.2 1.8"/>)"},
    {"clock", "", R"(<circle cx="8" cy="8" r="6.6"/><path d="M8 4.2 V8 L10.6 9.6"/>)"},
    {"arrow.down.circle.fill", "",
     R"(<circle cx="8" cy="8" r="7" fill="#000" stroke="none"/>)"
     R"(<path d="M8 4.4 V11 M5.2 8.4 L8 11.2 L10.8 8.4" stroke="#fff" stroke-width="1.6"/>)"},
    {"checklist", "",
     R"(<path d="M1.8 3.6 L3 4.8 L5 2.6 M1.8 8.6 L3 9.8 L5 7.6 M1.8 13.4 L3 14.6 L5 12.4"/>)"
     R"(<path d="M7.4 3.8 H14.2 M7.4 8.8 H14.2 M7.4 13.6 H14.2"/>)"},
    {"wand.and.stars", "",
     R"(<path d="M2.2 13.8 L10 6"/><path d="M9 5 L11 7" stroke-width="2.2"/>)"
     R"(<path d="M12.2 1.6 V4.4 M10.8 3 H13.6 M5.2 2.2 V4.2 M4.2 3.2 H6.2 M13 9.4 V11.4 M12 10.4 H14" stroke-width="1.1"/>)"},
    // The accounting assistant.
    {"bubble.left.and.text.bubble.right", "",
     R"(<path d="M1.6 2.4 H9.4 V7.6 H4.4 L2.4 9.4 V7.6 H1.6 Z"/><path d="M11 5.2 H14.4 V10.4 H13.6 V12.2 L11.6 10.4 H6.6 V9.2"/>)"
     R"(<path d="M3.4 4.4 H7.6 M3.4 5.8 H6.4" stroke-width="1"/>)"},
    {"wrench.and.screwdriver", "",
     R"(<path d="M2.4 13.6 L8.6 7.4 M10.4 2.2 Q8 2.6 8.4 5.4 L9.2 6.4 Q11.6 7 12.8 5 L11.2 4.6 L10.8 3 Z"/>)"
     R"(<path d="M13.6 13.6 L7.8 7.8 M2.6 2.6 L4.6 2 L6 3.4 L5.4 5.4 L3.4 6 L2 4.6 Z" stroke-width="1.1"/>)"},
    {"arrow.up.circle.fill", "",
     R"(<circle cx="8" cy="8" r="7" fill="#000" stroke="none"/>)"
     R"(<path d="M8 11.6 V5 M5.2 7.6 L8 4.8 L10.8 7.6" stroke="#fff" stroke-width="1.6"/>)"},
    // The demo window.
    {"lock.shield.fill", "",
     R"(<path d="M8 1.2 L14 3.4 V8 Q14 12.6 8 14.8 Q2 12.6 2 8 V3.4 Z" fill="#000" stroke="none"/>)"
     R"(<rect x="5.6" y="7.4" width="4.8" height="3.8" rx="0.6" fill="#fff" stroke="none"/>)"
     R"(<path d="M6.6 7.4 V6.2 Q6.6 4.8 8 4.8 Q9.4 4.8 9.4 6.2 V7.4" stroke="#fff" stroke-width="1.1"/>)"},
    {"arrow.counterclockwise", "", R"(<path d="M4.2 4.4 A5 5 0 1 1 3 8.6"/><path d="M4.6 1.6 V4.6 H1.6"/>)"},
    {"text.bubble", "",
     R"(<path d="M3 2.5 H13 Q14.5 2.5 14.5 4 V9.5 Q14.5 11 13 11 H7 L4 13.8 V11 H3 Q1.5 11 1.5 9.5 V4 Q1.5 2.5 3 2.5 Z"/>)"
     R"(<path d="M4.6 5.6 H11.4 M4.6 8 H9.4"/>)"},
    {"text.bubble.fill", "",
     R"(<path d="M3 2.5 H13 Q14.5 2.5 14.5 4 V9.5 Q14.5 11 13 11 H7 L4 13.8 V11 H3 Q1.5 11 1.5 9.5 V4 Q1.5 2.5 3 2.5 Z" fill="#000"/>)"
     R"(<path d="M4.6 5.6 H11.4 M4.6 8 H9.4" stroke="#fff"/>)"},
    {"sidebar.right", "",
     R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.8"/><path d="M10 2.5 V13.5"/>)"},
    {"flag.checkered", "",
     R"(<path d="M3 14.6 V1.8"/><path d="M3 2.4 H13.4 V9.6 H3"/>)"
     R"(<path d="M3 2.4 H5.6 V4.8 H3 Z M8.2 2.4 H10.8 V4.8 H8.2 Z M5.6 4.8 H8.2 V7.2 H5.6 Z M10.8 4.8 H13.4 V7.2 H10.8 Z)"
     R"( M3 7.2 H5.6 V9.6 H3 Z M8.2 7.2 H10.8 V9.6 H8.2 Z" fill="#000" stroke="none"/>)"},
    {"person.wave.2.fill", "",
     R"(<circle cx="6" cy="4.4" r="2.4" fill="#000" stroke="none"/>)"
     R"(<path d="M1.6 14 Q1.6 8.4 6 8.4 Q10.4 8.4 10.4 14 Z" fill="#000" stroke="none"/>)"
     R"(<path d="M11.6 3 Q13 4.6 11.6 6.2 M13.4 1.6 Q15.6 4.6 13.4 7.6"/>)"},
    {"arrow.right", "", R"(<path d="M2.5 8 H13 M9 4 L13 8 L9 12"/>)"},
    {"forward.end.fill", "",
     R"(<path d="M1.6 3 L7.2 8 L1.6 13 Z M7 3 L12.6 8 L7 13 Z" fill="#000" stroke="none"/><path d="M14 3 V13" stroke-width="1.8"/>)"},
    {"exclamationmark", "",
     R"(<path d="M8 2.4 V9.8" stroke-width="2.2"/><circle cx="8" cy="13" r="1.3" fill="#000" stroke="none"/>)"},
    {"exclamationmark.triangle.fill", "",
     R"(<path d="M8 1.6 L15 14 H1 Z" fill="#000"/><path d="M8 6 V9.6" stroke="#fff" stroke-width="1.6"/>)"
     R"(<circle cx="8" cy="11.8" r="0.95" fill="#fff" stroke="none"/>)"},
    {"hammer", "",
     R"(<path d="M2 14 L8.8 7.2" stroke-width="1.8"/><path d="M6.6 3.8 L10.2 1.6 L14.4 5.8 L12.2 9.4 Z" fill="#000"/>)"},
    {"checkmark.seal", "",
     R"(<path d="M8 1.4 L9.7 2.6 L11.7 2.5 L12.3 4.4 L14 5.6 L13.3 7.5 L14 9.4 L12.3 10.6 L11.7 12.5 L9.7 12.4)"
     R"( L8 13.6 L6.3 12.4 L4.3 12.5 L3.7 10.6 L2 9.4 L2.7 7.5 L2 5.6 L3.7 4.4 L4.3 2.5 L6.3 2.6 Z"/>)"
     R"(<path d="M5.4 7.6 L7.3 9.4 L10.6 5.8"/>)"},
    // The main window, the footer and the update screens.
    {"wifi", "",
     R"(<path d="M1.6 6.2 Q8 0.6 14.4 6.2 M3.8 8.6 Q8 5 12.2 8.6 M6 11 Q8 9.4 10 11"/><circle cx="8" cy="13.2" r="1.1" fill="#000" stroke="none"/>)"},
    {"checkmark", "", R"(<path d="M3 8.4 L6.4 11.8 L13 4.4" stroke-width="1.8"/>)"},
    {"arrow.triangle.branch", "",
     R"(<circle cx="4.4" cy="3.4" r="1.6"/><circle cx="4.4" cy="12.6" r="1.6"/><circle cx="11.6" cy="5.4" r="1.6"/>)"
     R"(<path d="M4.4 5 V11 M11.6 7 Q11.6 9.4 8.4 9.6 Q5 9.8 4.6 11"/>)"},
    {"exclamationmark.octagon.fill", "",
     R"(<path d="M5.3 1.6 H10.7 L14.4 5.3 V10.7 L10.7 14.4 H5.3 L1.6 10.7 V5.3 Z" fill="#000" stroke="none"/>)"
     R"(<path d="M8 4.4 V8.8" stroke="#fff" stroke-width="1.8"/><circle cx="8" cy="11.4" r="1.1" fill="#fff" stroke="none"/>)"},
    {"externaldrive.badge.checkmark", "",
     R"(<rect x="1.6" y="6.2" width="10.6" height="6" rx="1.4"/><circle cx="4.2" cy="9.2" r="0.7" fill="#000" stroke="none"/>)"
     R"(<path d="M10.2 4.2 L11.8 5.8 L14.8 2.6" stroke-width="1.5"/>)"},
    // The demo window's side panel and measurement list.
    {"quote.opening", "",
     R"(<path d="M2.5 11.5 V8.4 C2.5 6 3.6 4.6 6 4 M8.8 11.5 V8.4 C8.8 6 9.9 4.6 12.3 4"/>)"
     R"(<rect x="2.5" y="8" width="3.8" height="3.8" rx="0.8" fill="#000"/><rect x="8.8" y="8" width="3.8" height="3.8" rx="0.8" fill="#000"/>)"},
    {"gauge.with.dots.needle.67percent", "",
     R"(<path d="M2.2 11.6 A6 6 0 1 1 13.8 11.6"/><path d="M8 10 L11.2 6"/><circle cx="8" cy="10" r="1.3" fill="#000"/>)"
     R"(<circle cx="4" cy="9.6" r="0.6" fill="#000"/><circle cx="5.2" cy="6.4" r="0.6" fill="#000"/><circle cx="8" cy="5" r="0.6" fill="#000"/>)"},
    {"doc", "", R"(<path d="M4 1.8 H9.4 L12.4 4.8 V14.2 H4 Z"/><path d="M9.2 1.8 V5 H12.4"/>)"},
    {"chevron.right", "", R"(<path d="M6 3 L11 8 L6 13" stroke-width="1.8"/>)"},
    {"chevron.down", "", R"(<path d="M3 6 L8 11 L13 6" stroke-width="1.8"/>)"},
    // The home and package pages and the scenario sheet.
    {"square.grid.2x2", "",
     R"(<rect x="2" y="2" width="5" height="5" rx="1"/><rect x="9" y="2" width="5" height="5" rx="1"/>)"
     R"(<rect x="2" y="9" width="5" height="5" rx="1"/><rect x="9" y="9" width="5" height="5" rx="1"/>)"},
    {"quote.bubble", "",
     R"(<path d="M2.5 2.5 H13.5 Q14.5 2.5 14.5 3.5 V10 Q14.5 11 13.5 11 H7 L4 13.8 V11 H2.5 Q1.5 11 1.5 10 V3.5 Q1.5 2.5 2.5 2.5 Z"/>)"
     R"(<path d="M5.6 5.4 V7.6 M5.6 5.4 H6.8 M9.4 5.4 V7.6 M9.4 5.4 H10.6"/>)"},
    {"laptopcomputer", "", R"(<rect x="3" y="3" width="10" height="7.4" rx="1"/><path d="M1 12.6 H15"/>)"},
    {"questionmark.folder", "",
     R"(<path d="M1.6 4 Q1.6 3 2.6 3 H6 L7.4 4.6 H13.4 Q14.4 4.6 14.4 5.6 V12.4 Q14.4 13.4 13.4 13.4 H2.6 Q1.6 13.4 1.6 12.4 Z"/>)"
     R"(<path d="M6.6 7.6 Q6.6 6.3 8 6.3 Q9.4 6.3 9.4 7.5 Q9.4 8.4 8 8.9 V9.8" stroke-width="1.2"/>)"
     R"(<circle cx="8" cy="11.6" r="0.7" fill="#000" stroke="none"/>)"},
    {"exclamationmark.bubble", "",
     R"(<path d="M2.5 2.5 H13.5 Q14.5 2.5 14.5 3.5 V10 Q14.5 11 13.5 11 H7 L4 13.8 V11 H2.5 Q1.5 11 1.5 10 V3.5 Q1.5 2.5 2.5 2.5 Z"/>)"
     R"(<path d="M8 4.6 V7.4"/><circle cx="8" cy="9.2" r="0.7" fill="#000" stroke="none"/>)"},
    {"minus", "", R"(<path d="M3.5 8 H12.5" stroke-width="1.6"/>)"},
    // The compose screen.
    {"plus", "", R"(<path d="M8 3.5 V12.5 M3.5 8 H12.5" stroke-width="1.6"/>)"},
    {"list.bullet.rectangle", "",
     R"(<rect x="1.5" y="2.5" width="13" height="11" rx="1.6"/><path d="M6.6 6 H11.8 M6.6 8 H11.8 M6.6 10 H11.8"/>)"
     R"(<circle cx="4.3" cy="6" r="0.6" fill="#000" stroke="none"/><circle cx="4.3" cy="8" r="0.6" fill="#000" stroke="none"/>)"
     R"(<circle cx="4.3" cy="10" r="0.6" fill="#000" stroke="none"/>)"},
    {"square.and.pencil", "",
     R"(<path d="M12 8.6 V13 Q12 14 11 14 H3 Q2 14 2 13 V5 Q2 4 3 4 H7.4"/>)"
     R"(<path d="M6.6 9.4 L7.1 7.4 L12.5 2 L14 3.5 L8.6 8.9 Z"/>)"},
    {"character.cursor.ibeam", "",
     R"(<path d="M1.8 12.6 L4.8 3.4 L7.8 12.6 M2.9 9.4 H6.7"/><path d="M12 3 V13 M10.4 3 H13.6 M10.4 13 H13.6"/>)"},
    {"hand.raised", "",
     R"(<path d="M5.2 9 V4 Q5.2 3.2 6 3.2 Q6.8 3.2 6.8 4 V7.6 M6.8 7.6 V2.8 Q6.8 2 7.6 2 Q8.4 2 8.4 2.8 V7.4)"
     R"( M8.4 7.4 V3.4 Q8.4 2.6 9.2 2.6 Q10 2.6 10 3.4 V7.6 M10 7.8 V5 Q10 4.2 10.8 4.2 Q11.6 4.2 11.6 5 V9.6)"
     R"( Q11.6 14 8 14 Q5.8 14 4.6 12 L3 9.6 Q2.6 8.8 3.3 8.4 Q4 8.1 4.6 8.8 L5.2 9.6"/>)"},
    {"sparkles", "",
     R"(<path d="M6.5 2 C7 5.4 7.6 6 11 6.5 C7.6 7 7 7.6 6.5 11 C6 7.6 5.4 7 2 6.5 C5.4 6 6 5.4 6.5 2 Z" fill="#000"/>)"
     R"(<path d="M12 9.6 C12.3 11.4 12.6 11.7 14.4 12 C12.6 12.3 12.3 12.6 12 14.4 C11.7 12.6 11.4 12.3 9.6 12 C11.4 11.7 11.7 11.4 12 9.6 Z" fill="#000"/>)"},
    // The reconciliation screen.
    {"doc.badge.ellipsis", "",
     R"(<path d="M3 1.8 H8.4 L11.6 5 V7.4 M3 1.8 V14.2 H7.6 M8.4 1.8 V5 H11.6"/>)"
     R"(<circle cx="9.8" cy="12" r="0.9" fill="#000" stroke="none"/><circle cx="12" cy="12" r="0.9" fill="#000" stroke="none"/>)"
     R"(<circle cx="14.2" cy="12" r="0.9" fill="#000" stroke="none"/>)"},
    {"shield.lefthalf.filled", "",
     R"(<path d="M8 1.2 L14 3.4 V8 Q14 12.6 8 14.8 Q2 12.6 2 8 V3.4 Z"/>)"
     R"(<path d="M8 1.2 V14.8 Q2 12.6 2 8 V3.4 Z" fill="#000" stroke="none"/>)"},
    {"play.rectangle.fill", "",
     R"(<rect x="1.4" y="3" width="13.2" height="10" rx="2" fill="#000" stroke="none"/>)"
     R"(<path d="M6.4 5.6 V10.4 L10.6 8 Z" fill="#fff" stroke="none"/>)"},
    {"list.number", "",
     R"(<path d="M6.6 3.6 H14.4 M6.6 8 H14.4 M6.6 12.4 H14.4"/>)"
     R"(<path d="M2 2.8 L3 2.2 V5 M1.8 7.2 Q3.8 6.6 3.4 8.2 L1.8 9.6 H3.8 M1.9 11.4 H3.6 L2.6 12.4 Q3.9 12.4 3.7 13.4 Q3.4 14.2 1.9 13.8" stroke-width="1"/>)"},
    // The flow screens' shared pieces (stop.fill and the chevrons are listed above).
    // The call screen.
    {"phone.fill", "",
     R"(<path d="M3.2 1.8 L5.6 1.6 L6.8 4.6 L5.4 5.8 Q6.4 8.4 10.2 10.6 L11.4 9.2 L14.4 10.4 L14.2 12.8 Q13.8 14.4 12 14.2 Q7.4 13.6 4.4 10.2 Q1.8 7.2 1.8 3.6 Q1.8 2 3.2 1.8 Z" fill="#000" stroke="none"/>)"},
    {"bolt.fill", "", R"(<path d="M9.4 1.2 L3.4 9 H7.6 L6.4 14.8 L12.6 6.8 H8.4 Z" fill="#000" stroke="none"/>)"},
    {"list.clipboard", "",
     R"(<rect x="2.8" y="2.6" width="10.4" height="12" rx="1.4"/><rect x="5.6" y="1.2" width="4.8" height="2.6" rx="0.8" fill="#000"/>)"
     R"(<path d="M5.4 7.2 H10.6 M5.4 9.8 H10.6 M5.4 12.4 H8.6"/>)"},
    // The live call.
    {"theatermasks", "",
     R"(<path d="M1.6 2.6 Q5 1.4 8.4 2.6 V7 Q8.4 10.6 5 11.4 Q1.6 10.6 1.6 7 Z"/>)"
     R"(<path d="M9.6 5 Q12.2 4.2 14.4 5 V9.2 Q14.4 12.6 11.4 13.4 Q9.8 13 9 12"/>)"
     R"(<circle cx="3.8" cy="5.6" r="0.7" fill="#000" stroke="none"/><circle cx="6.2" cy="5.6" r="0.7" fill="#000" stroke="none"/>)"
     R"(<path d="M3.6 8 Q5 9.2 6.4 8"/>)"},
    {"speaker.wave.2.fill", "",
     R"(<path d="M1.6 6 H4.2 L7.8 3 V13 L4.2 10 H1.6 Z" fill="#000"/><path d="M10 5.6 Q11.4 8 10 10.4 M12 3.8 Q14.6 8 12 12.2"/>)"},
    {"phone.down.fill", "",
     R"(<path d="M1.2 9.4 Q1 7.2 3.4 6.4 Q8 4.8 12.6 6.4 Q15 7.2 14.8 9.4 L14.6 10.6 L11.4 10.2 L11 8.6 Q8 7.8 5 8.6 L4.6 10.2 L1.4 10.6 Z" fill="#000" stroke="none"/>)"},
    {"phone.down", "",
     R"(<path d="M1.2 9.4 Q1 7.2 3.4 6.4 Q8 4.8 12.6 6.4 Q15 7.2 14.8 9.4 L14.6 10.6 L11.4 10.2 L11 8.6 Q8 7.8 5 8.6 L4.6 10.2 L1.4 10.6 Z"/>)"},
    {"return", "", R"(<path d="M13.4 3 V8.4 Q13.4 10 11.8 10 H3 M6 7 L3 10 L6 13"/>)"},
    {"person.wave.2", "",
     R"(<circle cx="6.4" cy="4.6" r="2.4"/><path d="M2 14 Q2 9 6.4 9 Q10.8 9 10.8 14"/><path d="M11.8 2.8 Q13.2 4.6 11.8 6.4 M13.6 1.6 Q15.8 4.6 13.6 7.6"/>)"},
    {"hand.point.right", "",
     R"(<path d="M1.8 7 H4.6 V12.6 H1.8 Z M4.6 7.6 L7.4 4.2 Q8.4 3.4 8.6 4.8 L8.2 7 H14 Q15 7 15 8 Q15 9 14 9 H11.6 M11.6 9 Q12.4 9.2 12.2 10.2 Q12 11 11 11 M11 11 Q11.6 11.4 11.2 12.2 Q10.8 12.8 10 12.8 H4.6"/>)"},
    {"ear", "",
     R"(<path d="M4 6.4 Q4 2 8.2 2 Q12.4 2 12.4 6.2 Q12.4 8.6 10.4 9.8 Q9 10.8 9 12.4 Q9 14.4 6.8 14.4 Q5.2 14.4 4.8 13"/><path d="M6.4 6.6 Q6.4 4.4 8.2 4.4 Q10 4.4 10 6.2 Q10 7.4 8.8 8"/>)"},
    {"phone.connection", "",
     R"(<path d="M2.8 2 L4.8 1.8 L5.8 4.4 L4.6 5.4 Q5.4 7.6 8.6 9.4 L9.6 8.2 L12.2 9.2 L12 11.2 Q11.6 12.6 10.2 12.4 Q6.2 11.8 3.6 8.8 Q1.4 6.2 1.4 3.2 Q1.4 2.2 2.8 2 Z" fill="#000" stroke="none"/>)"
     R"(<path d="M10 1.8 Q13.8 2.2 14.2 6 M10 4.2 Q11.6 4.4 11.8 6"/>)"},
    {"mic.fill", "",
     R"(<rect x="5.4" y="1.4" width="5.2" height="8.6" rx="2.6" fill="#000" stroke="none"/>)"
     R"(<path d="M3.4 7.6 Q3.4 12 8 12 Q12.6 12 12.6 7.6 M8 12 V14.6 M5.6 14.6 H10.4"/>)"},
    {"mic", "",
     R"(<rect x="5.4" y="1.4" width="5.2" height="8.6" rx="2.6"/>)"
     R"(<path d="M3.4 7.6 Q3.4 12 8 12 Q12.6 12 12.6 7.6 M8 12 V14.6 M5.6 14.6 H10.4"/>)"},
    // The contract review and redaction screens.
    {"text.magnifyingglass", "",
     R"(<path d="M1.6 3.4 H10 M1.6 6.4 H6.4 M1.6 9.4 H5"/><circle cx="10" cy="10" r="3"/><path d="M12.2 12.2 L14.6 14.6"/>)"},
    {"pencil", "", R"(<path d="M11 2.4 L13.6 5 L5.6 13 L2.2 13.8 L3 10.4 Z M9.6 3.8 L12.2 6.4"/>)"},
    {"number", "", R"(<path d="M6.4 2 L5 14 M11.4 2 L10 14 M2.6 5.6 H14 M2 10.4 H13.4"/>)"},
    // The consent screen.
    {"pencil.tip", "", R"(<path d="M8 1.6 L12.4 12 H3.6 Z M6 7.4 H10"/><path d="M6.6 12 L8 14.6 L9.4 12"/>)"},
    {"arrow.right.circle", "", R"(<circle cx="8" cy="8" r="6.4"/><path d="M4.8 8 H11 M8.4 5.2 L11.2 8 L8.4 10.8"/>)"},
    {"doc.richtext", "",
     R"(<path d="M3.2 1.6 H9.6 L12.8 4.8 V14.4 H3.2 Z M9.6 1.6 V4.8 H12.8"/><path d="M5.2 11.6 L7.2 9 L8.6 10.6 L9.6 9.6 L11 11.6 Z" fill="#000"/>)"},
    // The translation screen.
    // The document source card.
    {"books.vertical", "",
     R"(<path d="M2 2.5 H5 V13.5 H2 Z M5.8 2.5 H8.8 V13.5 H5.8 Z"/><path d="M9.6 3.4 L12.4 2.6 L15 12.8 L12.2 13.6 Z"/>)"},
    {"doc.on.doc.fill", "",
     R"(<path d="M5 4.5 H10.5 L13 7 V14.5 H5 Z" fill="#000"/><path d="M3 11.5 V1.5 H9 L10.5 3"/>)"},
    {"tray.and.arrow.down", "",
     R"(<path d="M8 1.5 V8.5 M5 5.8 L8 8.8 L11 5.8"/><path d="M1.8 9.5 V14 H14.2 V9.5 M1.8 9.5 H5 L6 11 H10 L11 9.5 H14.2"/>)"},
    {"doc.text.fill", "",
     R"(<path d="M3.4 1.4 H9.6 L12.6 4.4 V14.6 H3.4 Z" fill="#000" stroke="none"/>)"
     R"(<path d="M5.4 7 H10.6 M5.4 9.4 H10.6 M5.4 11.8 H8.8" stroke="#fff" stroke-width="1.1"/>)"},
    {"square.and.arrow.down", "document-save-symbolic",
     R"(<path d="M5.4 5.4 H3.2 V14.4 H12.8 V5.4 H10.6"/><path d="M8 1.4 V10 M5.4 7.6 L8 10.2 L10.6 7.6"/>)"},
    // The briefing's play buttons.
    {"play.circle.fill", "",
     R"(<circle cx="8" cy="8" r="7" fill="#000" stroke="none"/><path d="M6.4 4.9 V11.1 L11.2 8 Z" fill="#fff" stroke="none"/>)"},
    {"pause.circle.fill", "",
     R"(<circle cx="8" cy="8" r="7" fill="#000" stroke="none"/><path d="M6.3 5.2 V10.8 M9.7 5.2 V10.8" stroke="#fff" stroke-width="1.6"/>)"},
    // The judging screen.
    {"circle.lefthalf.filled", "",
     R"(<circle cx="8" cy="8" r="6.4"/><path d="M8 1.6 A6.4 6.4 0 0 0 8 14.4 Z" fill="#000" stroke="none"/>)"},
    {"chart.bar", "",
     R"(<rect x="2" y="8" width="3" height="6" rx="0.6" fill="#000"/><rect x="6.5" y="4" width="3" height="10" rx="0.6" fill="#000"/>)"
     R"(<rect x="11" y="2" width="3" height="12" rx="0.6" fill="#000"/>)"},
    // The picture and poster screen.
    {"lock", "", R"(<rect x="3.4" y="7" width="9.2" height="7" rx="1.4"/><path d="M5.4 7 V5 A2.6 2.6 0 0 1 10.6 5 V7"/>)"},
    {"text.quote", "",
     R"(<path d="M2 3.4 H14 M6 6.8 H14 M6 10.2 H14 M2 13.6 H14"/><path d="M2.4 6.6 V10.4" stroke-width="1.8"/>)"},
    {"paintbrush.pointed", "",
     R"(<path d="M13.8 2.2 L7.4 8.6 L9 10.2 L14.6 3"/><path d="M7 9 C4.4 9 4.6 12 2 13.4 C5.6 14.6 9 13.4 8.6 10.6 Z" fill="#000"/>)"},
    {"hourglass", "", R"(<path d="M3.6 1.8 H12.4 M3.6 14.2 H12.4 M4.8 1.8 C4.8 6 11.2 6 11.2 8 C11.2 10 4.8 10 4.8 14.2 M11.2 1.8 C11.2 6 4.8 6 4.8 8 C4.8 10 11.2 10 11.2 14.2"/>)"},
    {"textformat", "", R"(<path d="M1.4 13 L5 3.4 L8.6 13 M2.6 10 H7.4"/><path d="M10 7.8 C10.4 6.6 14 6.4 14 8.6 V13 M14 10.2 C11.4 9.8 9.8 10.6 10 11.8 C10.2 13.4 13.2 13.2 14 11.6"/>)"},
    {"arrow.triangle.2.circlepath", "view-refresh-symbolic",
     R"(<path d="M2.6 8 A5.4 5.4 0 0 1 12.4 4.8 M13.4 8 A5.4 5.4 0 0 1 3.6 11.2"/><path d="M12.8 1.8 V5 H9.6 M3.2 14.2 V11 H6.4"/>)"},
    // The announcement screen.
    {"speaker.wave.1", "",
     R"(<path d="M1.6 6 H4.2 L7.8 3 V13 L4.2 10 H1.6 Z"/><path d="M10 5.6 Q11.4 8 10 10.4"/>)"},
    {"speaker.wave.1.fill", "",
     R"(<path d="M1.6 6 H4.2 L7.8 3 V13 L4.2 10 H1.6 Z" fill="#000"/><path d="M10 5.6 Q11.4 8 10 10.4"/>)"},
    {"speaker.wave.3.fill", "",
     R"(<path d="M1.2 6 H3.6 L7 3 V13 L3.6 10 H1.2 Z" fill="#000"/>)"
     R"(<path d="M9 6 Q10 8 9 10 M10.8 4.4 Q12.8 8 10.8 11.6 M12.6 2.8 Q15.6 8 12.6 13.2"/>)"},
    {"megaphone.fill", "",
     R"(<path d="M1.6 6 H4.6 L12.4 2 V14 L4.6 10 H1.6 Z" fill="#000"/><path d="M5 10 L6.2 14.2 H8.2 L7.4 10.8"/>)"},
    {"text.badge.checkmark", "",
     R"(<path d="M1.6 3.4 H9.4 M1.6 6.6 H7 M1.6 9.8 H5.4"/><path d="M8.6 11 L10.6 13 L14.4 8.8"/>)"},
    {"pencil.line", "",
     R"(<path d="M10.4 1.8 L13 4.4 L6 11.4 L2.8 12.2 L3.6 9 Z M9 3.2 L11.6 5.8"/><path d="M1.6 14.6 H14.4"/>)"},
    {"hand.point.left", "",
     R"(<path d="M14.2 7 H11.4 V12.6 H14.2 Z M11.4 7.6 L8.6 4.2 Q7.6 3.4 7.4 4.8 L7.8 7 H2 Q1 7 1 8 Q1 9 2 9 H4.4 M4.4 9 Q3.6 9.2 3.8 10.2 Q4 11 5 11 M5 11 Q4.4 11.4 4.8 12.2 Q5.2 12.8 6 12.8 H11.4"/>)"},
    {"bubble.left.and.bubble.right", "",
     R"(<path d="M1.6 2.4 H9.4 Q10.4 2.4 10.4 3.4 V7.6 Q10.4 8.6 9.4 8.6 H5 L2.8 10.6 V8.6 H1.6 Z"/>)"
     R"(<path d="M11.8 5.4 H14.4 V11.6 H13.2 V13.6 L11 11.6 H6.6 Q5.6 11.6 5.6 10.6 V10.2"/>)"},
    // The photo inspection screen.
    {"camera.fill", "",
     R"(<path d="M1.6 5.2 Q1.6 4 2.8 4 H4.8 L6 2.4 H10 L11.2 4 H13.2 Q14.4 4 14.4 5.2 V12.4 Q14.4 13.6 13.2 13.6 H2.8 Q1.6 13.6 1.6 12.4 Z" fill="#000"/>)"
     R"(<circle cx="8" cy="8.6" r="2.7" stroke="#fff" stroke-width="1.3"/>)"},
    {"text.viewfinder", "",
     R"(<path d="M2 5.2 V3 Q2 2 3 2 H5.2 M10.8 2 H13 Q14 2 14 3 V5.2 M14 10.8 V13 Q14 14 13 14 H10.8 M5.2 14 H3 Q2 14 2 13 V10.8"/>)"
     R"(<path d="M5 6 H11 M5 8 H11 M5 10 H8.6" stroke-width="1.1"/>)"},
    {"questionmark.bubble", "",
     R"(<path d="M3 2.5 H13 Q14.5 2.5 14.5 4 V9.5 Q14.5 11 13 11 H7 L4 13.8 V11 H3 Q1.5 11 1.5 9.5 V4 Q1.5 2.5 3 2.5 Z"/>)"
     R"(<path d="M6.4 5.4 Q6.4 4 8 4 Q9.6 4 9.6 5.3 Q9.6 6.2 8 6.9 V7.6" stroke-width="1.2"/>)"
     R"(<circle cx="8" cy="9.3" r="0.75" fill="#000" stroke="none"/>)"},
    {"questionmark.circle", "",
     R"(<circle cx="8" cy="8" r="6.6"/><path d="M6.2 6.2 Q6.2 4.4 8 4.4 Q9.8 4.4 9.8 5.9 Q9.8 7 8 7.8 V8.9" stroke-width="1.3"/>)"
     R"(<circle cx="8" cy="11.3" r="0.85" fill="#000" stroke="none"/>)"},
    // The management report.
    {"arrow.up.right", "", R"(<path d="M3.4 12.6 L12.4 3.6 M6 3.4 H12.6 V10" stroke-width="1.6"/>)"},
    {"arrow.down.right", "", R"(<path d="M3.4 3.4 L12.4 12.4 M12.6 6 V12.6 H6" stroke-width="1.6"/>)"},
    {"chart.xyaxis.line", "", R"(<path d="M2 1.8 V14 H14.4"/><path d="M4.4 11 L7.2 7.4 L9.6 9.2 L13.6 4"/>)"},
    {"person.3.sequence", "",
     R"(<circle cx="3.4" cy="6" r="1.6"/><circle cx="8" cy="6" r="1.6"/><circle cx="12.6" cy="6" r="1.6"/>)"
     R"(<path d="M0.8 12 Q1 9.2 3.4 9.2 Q5.8 9.2 6 12 M5.4 12 Q5.6 9.2 8 9.2 Q10.4 9.2 10.6 12)"
     R"( M10 12 Q10.2 9.2 12.6 9.2 Q15 9.2 15.2 12"/>)"},
    // The compare screen.
    {"hand.raised.fill", "",
     R"(<path d="M5.2 9 V4 Q5.2 3.2 6 3.2 Q6.8 3.2 6.8 4 V2.8 Q6.8 2 7.6 2 Q8.4 2 8.4 2.8 V3.4 Q8.4 2.6 9.2 2.6)"
     R"( Q10 2.6 10 3.4 V5 Q10 4.2 10.8 4.2 Q11.6 4.2 11.6 5 V9.6 Q11.6 14 8 14 Q5.8 14 4.6 12 L3 9.6)"
     R"( Q2.6 8.8 3.3 8.4 Q4 8.1 4.6 8.8 L5.2 9.6 Z" fill="#000"/>)"},
    // The crew screen.
    {"person.crop.circle", "", R"(<circle cx="8" cy="8" r="6.6"/><circle cx="8" cy="6.2" r="2.3"/><path d="M4 12.4 Q4.8 9.6 8 9.6 Q11.2 9.6 12 12.4"/>)"},
    {"person.crop.circle.badge.checkmark", "",
     R"(<path d="M14.4 7.2 A6.6 6.6 0 1 0 8.8 14.6"/><circle cx="8" cy="6.2" r="2.3"/><path d="M4 12.4 Q4.8 9.6 8 9.6 Q11.2 9.6 12 12.4"/>)"
     R"(<path d="M10.4 12.6 L12 14.2 L15 11" stroke-width="1.5"/>)"},
    {"person.crop.circle.badge.xmark", "",
     R"(<path d="M14.4 7.2 A6.6 6.6 0 1 0 8.8 14.6"/><circle cx="8" cy="6.2" r="2.3"/><path d="M4 12.4 Q4.8 9.6 8 9.6 Q11.2 9.6 12 12.4"/>)"
     R"(<path d="M11 10.6 L14.6 14.2 M14.6 10.6 L11 14.2" stroke-width="1.5"/>)"},
    {"arrow.left.arrow.right", "",
     R"(<path d="M2 5.2 H13.6 M10.6 2.2 L13.6 5.2 L10.6 8.2 M14 10.8 H2.4 M5.4 7.8 L2.4 10.8 L5.4 13.8"/>)"},
    {"lock.shield", "",
     R"(<path d="M8 1.2 L14 3.4 V8 Q14 12.6 8 14.8 Q2 12.6 2 8 V3.4 Z"/>)"
     R"(<rect x="5.6" y="7.4" width="4.8" height="3.8" rx="0.6" fill="#000" stroke="none"/>)"
     R"(<path d="M6.6 7.4 V6.2 Q6.6 4.8 8 4.8 Q9.4 4.8 9.4 6.2 V7.4" stroke-width="1.1"/>)"},
    {"list.bullet", "",
     R"(<path d="M6 3.6 H14.2 M6 8 H14.2 M6 12.4 H14.2"/>)"
     R"(<circle cx="2.6" cy="3.6" r="1.1" fill="#000" stroke="none"/><circle cx="2.6" cy="8" r="1.1" fill="#000" stroke="none"/>)"
     R"(<circle cx="2.6" cy="12.4" r="1.1" fill="#000" stroke="none"/>)"},
    {"arrow.uturn.backward", "",
     R"(<path d="M5.4 2.6 L2.2 5.8 L5.4 9 M2.6 5.8 H10 Q13.8 5.8 13.8 9.6 Q13.8 13.4 10 13.4 H6.4"/>)"},
    {"checkmark.seal.fill", "",
     R"(<path d="M8 1.4 L9.7 2.6 L11.7 2.5 L12.3 4.4 L14 5.6 L13.3 7.5 L14 9.4 L12.3 10.6 L11.7 12.5 L9.7 12.4)"
     R"( L8 13.6 L6.3 12.4 L4.3 12.5 L3.7 10.6 L2 9.4 L2.7 7.5 L2 5.6 L3.7 4.4 L4.3 2.5 L6.3 2.6 Z" fill="#000" stroke="none"/>)"
     R"(<path d="M5.4 7.6 L7.3 9.4 L10.6 5.8" stroke="#fff" stroke-width="1.5"/>)"},
    {"xmark.seal.fill", "",
     R"(<path d="M8 1.4 L9.7 2.6 L11.7 2.5 L12.3 4.4 L14 5.6 L13.3 7.5 L14 9.4 L12.3 10.6 L11.7 12.5 L9.7 12.4)"
     R"( L8 13.6 L6.3 12.4 L4.3 12.5 L3.7 10.6 L2 9.4 L2.7 7.5 L2 5.6 L3.7 4.4 L4.3 2.5 L6.3 2.6 Z" fill="#000" stroke="none"/>)"
     R"(<path d="M5.8 5.3 L10.2 9.7 M10.2 5.3 L5.8 9.7" stroke="#fff" stroke-width="1.5"/>)"},
    // The camera sheet.
    {"camera.badge.ellipsis", "",
     R"(<path d="M9.6 12.4 H2.6 Q1.4 12.4 1.4 11.2 V5.6 Q1.4 4.4 2.6 4.4 H4.4 L5.4 2.8 H8.6 L9.6 4.4 H11.4 Q12.6 4.4 12.6 5.6 V8.2"/>)"
     R"(<circle cx="7" cy="8.2" r="2.2"/><circle cx="9.8" cy="14" r="0.85" fill="#000" stroke="none"/>)"
     R"(<circle cx="12" cy="14" r="0.85" fill="#000" stroke="none"/><circle cx="14.2" cy="14" r="0.85" fill="#000" stroke="none"/>)"},
    {"camera.shutter.button", "",
     R"(<circle cx="8" cy="8" r="6.6"/><circle cx="8" cy="8" r="4.4" fill="#000" stroke="none"/>)"},
};

// Finds a symbol's row by a plain scan from the top, comparing whole names, case included. The
// pointer refers into the constant table, so callers may keep it and must not free it.
const SymbolRow* rowNamed(std::string_view name) {
    for (const auto& row : symbolRows) {
        if (row.name == name) return &row;
    }
    // Null is the ordinary answer for an unknown name. isKnown, themeName and source each test for
    // it, and pixmap reads the row only after source has reported an origin that needs one.
    return nullptr;
}

// Renders one drawing into a square transparent image of the given side, still in its black and
// white. It takes device pixels, not logical ones; the vector art is scaled while it is drawn, so
// an icon for a dense screen is sharp and not enlarged from a small picture. The colour is applied
// afterwards by recoloured.
QImage blackArt(std::string_view art, int pixels) {
    std::string svg = std::string(svgHead) + std::string(art) + std::string(svgTail);
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents. Without this fill, pixels the drawing does not touch
    // could keep stray alpha, and recoloured would paint them as visible specks.
    image.fill(Qt::transparent);
    // Art that does not parse gives an empty picture of the full size, so callers still get an
    // image with the dimensions they asked for. The answer of source depends only on the art being
    // present, not on this test.
    if (!renderer.isValid()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // With no target rectangle, the drawing fills the whole image: at 32 pixels each of the 16
    // view box units covers 2 pixels, and the 1.4 stroke becomes 2.8 pixels wide.
    renderer.render(&painter);
    return image;
}

// A small ring with a dot: a symbol this build does not know, still shaped like an icon.
QImage neutralGlyph(int pixels) {
    // Goes through the same rendering as the bundled art, so the placeholder gets the same default
    // stroke weight and scaling. It contains no white, so the later knock-out step leaves it
    // whole.
    return blackArt(
        R"(<circle cx="8" cy="8" r="5.8" stroke-dasharray="2 1.6"/><circle cx="8" cy="8" r="1.6" fill="#000"/>)",
        pixels);
}

// Keeps the alpha of every pixel and paints it in `color`; white parts of our own drawings (the check of
// a filled circle) become holes.
QPixmap recoloured(QImage image, const QColor& color, bool knockOutWhite) {
    // Leaves premultiplied alpha, so colour channels can be read at full strength. A half-covered
    // white pixel is stored premultiplied as grey 128 with alpha 128; read that way it would keep
    // alpha 63, whereas converted it is white 255 and drops to 0. The format also fixes 32 bits
    // per pixel, which the QRgb cast below relies on.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        // Rows are fetched one at a time because scanLine accounts for the row stride; x then
        // indexes whole pixels within that row. scanLine also detaches the image, so pixels shared
        // with another copy are left alone.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QRgb pixel = line[x];
            int alpha = qAlpha(pixel);
            // Only art drawn in black and white goes through this. A theme picture skips it,
            // because its lightness comes from the theme and a light grey icon would nearly
            // vanish. Pixels with alpha 0 have nothing to remove.
            if (knockOutWhite && alpha > 0) {
                // Lightness of the drawn pixel: black art keeps its alpha, white art turns transparent.
                int light = qGray(pixel);
                // Lightness is taken off in proportion, which keeps edges smooth: on an opaque
                // black disc a pixel half covered by white has grey 128 and ends at 255 × 127 /
                // 255 = 127, while pure black stays 255 and pure white falls to 0.
                alpha = alpha * (255 - light) / 255;
            }
            // The old colour is dropped and the requested one takes its place. A translucent
            // request fades the shape further: alpha 200 with a colour alpha of 128 gives 200 ×
            // 128 / 255 = 100. Integer division rounds down, and the result stays within 0 to 255
            // because both factors do.
            line[x] = qRgba(color.red(), color.green(), color.blue(), alpha * color.alpha() / 255);
        }
    }
    return QPixmap::fromImage(image);
}

// Cache keys of the placeholder pictures drawn so far, with the name each stood for. Main thread.
std::unordered_map<qint64, std::string>& placeholders() {
    // Created at first use and kept until the program ends. Entries are added by pixmap and icon
    // and are not removed, so a key still leads to its name after the picture has left the pixmap
    // cache. There is no lock.
    static std::unordered_map<qint64, std::string> drawn;
    return drawn;
}

} // namespace

namespace SymbolIcon {

// True for a name with a row, which does not promise a real picture: a symbol with only a theme
// name still ends in the placeholder when the theme lacks it. source tells the two cases apart.
bool isKnown(std::string_view name) {
    return rowNamed(name) != nullptr;
}

// The freedesktop name stored for a symbol, without asking whether the current theme has it. An
// empty view answers both an unknown name and a symbol that has only a drawing. The view refers to
// a literal in the table and stays valid.
std::string_view themeName(std::string_view name) {
    const SymbolRow* row = rowNamed(name);
    return row ? row->theme : std::string_view();
}

// Decides where a picture comes from, in a fixed order of preference. The answer can differ
// between desktops and after a theme change, because the theme is asked at each call. For eye,
// whose row has no drawing, an icon absent from the theme leads to the placeholder; for
// plus.magnifyingglass it leads to the bundled art.
Source source(std::string_view name) {
    const SymbolRow* row = rowNamed(name);
    if (!row) return Source::fallback;
    if (!row->theme.empty() && QIcon::hasThemeIcon(QString::fromUtf8(row->theme.data(), row->theme.size())))
        return Source::theme;
    if (!row->art.empty()) return Source::bundled;
    return Source::fallback;
}

// Draws a symbol at a logical size for a given screen ratio, or returns the cached copy. The order
// matters: the colour is applied, then the ratio is set, then the cache key of a placeholder is
// noted, and last the finished pixmap is stored, so that a cache hit needs no further work. An
// unknown name still gives a usable picture. QPixmapCache may be used only from the main thread.
QPixmap pixmap(std::string_view name, int size, const QColor& color, qreal devicePixelRatio) {
    // Size is in logical pixels and the image needs device pixels: 16 at ratio 1.5 gives 24.
    // Rounding to nearest avoids losing a pixel to a product such as 23.999, and the floor of 1
    // keeps a zero size or tiny ratio from producing a null image.
    int pixels = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    // Drawing a symbol renders and recolours it pixel by pixel: pages of cards ask for the same few again
    // and again.
    QString key = QString("symbol:%1:%2:%3:%4")
                      .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
                      .arg(pixels)
                      .arg(color.rgba(), 0, 16)
                      .arg(devicePixelRatio);
    // The pixel count alone would not do as a key: size 32 at ratio 1 and size 16 at ratio 2 both
    // need 32 pixels, yet their pixmaps carry different ratios and draw at different sizes. The
    // colour goes in as hexadecimal with its alpha, so a faded tint has its own entry.
    QPixmap result;
    // A hit already carries its ratio. A cached placeholder needs no new note either, since copies
    // of a pixmap share its cache key.
    if (QPixmapCache::find(key, &result)) return result;
    const SymbolRow* row = rowNamed(name);
    switch (source(name)) {
    case Source::theme: {
        QIcon themed = QIcon::fromTheme(QString::fromUtf8(row->theme.data(), row->theme.size()));
        QImage image = themed.pixmap(QSize(pixels, pixels)).toImage();
        // A theme picture can come back smaller than asked, since QIcon does not enlarge bitmap
        // icons, or larger on a dense screen. Scaling keeps the proportions, so a 16 × 12 picture
        // at 32 pixels becomes 32 × 24, and only the longer side is sure to match.
        if (image.size() != QSize(pixels, pixels))
            image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Only the theme picture's alpha counts, so a dark and a light variant of the same shape
        // come out alike.
        result = recoloured(image, color, false);
        break;
    }
    case Source::bundled:
        // Knock-out is on because the bundled art uses white for the marks inside filled shapes,
        // such as the check in checkmark.circle.fill; the background then shows through them.
        result = recoloured(blackArt(row->art, pixels), color, true);
        break;
    case Source::fallback:
        result = recoloured(neutralGlyph(pixels), color, true);
        break;
    }
    // Makes the pixmap draw at its logical size: 32 pixels at ratio 2 cover 16. Without it the
    // picture would appear twice as large there. It comes before the cache key is read below,
    // because altering a pixmap can change its key.
    result.setDevicePixelRatio(devicePixelRatio);
    // Notes the final key under the name that was asked for. A placeholder redrawn after it left
    // the pixmap cache has a new key and gets a new entry.
    if (source(name) == Source::fallback) placeholders()[result.cacheKey()] = std::string(name);
    // The cache may later drop the picture to make room; nothing depends on it staying, since the
    // next call draws it again.
    QPixmapCache::insert(key, result);
    return result;
}

// Builds an icon with pictures for ordinary and double-density screens, so Qt can pick the closer
// one. Both come from pixmap, and so from the cache when they have been drawn before. The size is
// the logical one in both calls: 16 gives pictures of 16 and 32 pixels.
QIcon icon(std::string_view name, int size, const QColor& color) {
    QIcon icon;
    icon.addPixmap(pixmap(name, size, color, 1.0));
    icon.addPixmap(pixmap(name, size, color, 2.0));
    // An icon has a cache key of its own, different from those of the pixmaps inside it, so it
    // needs its own note. The key is read after both pictures are in, because adding one changes
    // it.
    if (source(name) == Source::fallback) placeholders()[icon.cacheKey()] = std::string(name);
    return icon;
}

// Tells which name a placeholder stood for, given the cache key of a pixmap or an icon. The key of
// a picture that came from the theme or the bundled art gives an empty string, so a caller can
// find symbols that fell back by checking the keys of what is on screen.
std::string placeholderDrawnAs(qint64 cacheKey) {
    auto found = placeholders().find(cacheKey);
    return found == placeholders().end() ? std::string() : found->second;
}

// Records a symbol name on a widget as a property; it draws nothing itself. Pill stores its symbol
// under the same property name, so both can be read in one way. The widget must not be null.
void markSymbol(QWidget* widget, std::string_view name) {
    widget->setProperty("symbol", QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

} // namespace SymbolIcon

// Draws the application icon from shapes at a positive size, without an image file. All
// coordinates are on a 64 × 64 grid that the painter scales, and later shapes cover earlier ones:
// the coloured square, then the white form, then the wave. The result is size × size device pixels
// with ratio 1 and transparent corners.
QPixmap appIconPixmap(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Division by 64.0 keeps the fraction: size 16 gives 0.25, where integer division would give 0
    // and collapse the drawing. The square's edge at 4 then falls on pixel 1.
    painter.scale(size / 64.0, size / 64.0);
    // A rounded square in the accent blue, fading to indigo, with a white stage and a speech wave on it.
    QLinearGradient ground(0, 0, 64, 64);
    ground.setColorAt(0, QColor(52, 120, 246));
    ground.setColorAt(1, QColor(88, 72, 214));
    QPainterPath square;
    square.addRoundedRect(QRectF(4, 4, 56, 56), 13, 13);
    painter.fillPath(square, ground);
    QPainterPath letter;
    // A closed form with a straight left side at x 19 and a round right side reaching x 48. The
    // two curves mirror each other about y 32, the middle of the grid, where the wave is also
    // centred.
    letter.moveTo(19, 16);
    letter.lineTo(31, 16);
    letter.cubicTo(43, 16, 48, 24, 48, 32);
    letter.cubicTo(48, 40, 43, 48, 31, 48);
    letter.lineTo(19, 48);
    letter.closeSubpath();
    painter.fillPath(letter, QColor(255, 255, 255));
    // The width is in grid units and scales too: 3.2 becomes 0.8 pixels at size 16 and 6.4 at 128.
    // Round caps lengthen each bar by half that width, 1.6, at both ends.
    QPen wave(QColor(70, 98, 232), 3.2, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(wave);
    // Pairs of x position and half height. The first bar, at x 25 with 6, runs from y 26 to y 38;
    // the tallest, at 30.5, from 21 to 43. They stay inside the white form, which spans 16 to 48.
    const double bars[][2] = {{25, 6}, {30.5, 11}, {36, 7}, {41, 3.5}};
    for (const auto& bar : bars)
        painter.drawLine(QPointF(bar[0], 32 - bar[1]), QPointF(bar[0], 32 + bar[1]));
    // The painter has to let go of the image before its pixels are handed on; otherwise it would
    // still be active on the image during the conversion.
    painter.end();
    return QPixmap::fromImage(image);
}

// Collects the application icon at several sizes, each drawn afresh from the shapes and not scaled
// from one picture, so small sizes keep smooth edges. A request between two sizes is met by Qt
// from one of these.
QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 32, 64, 128, 256, 512})
        icon.addPixmap(appIconPixmap(size));
    return icon;
}

} // namespace dravik
