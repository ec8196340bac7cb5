/*
 * Handles launch options in two separate ways: refusal and asksForUsage scan the raw argument
 * words, while the getters look keys up in UserDefaults and turn their text into pages, modes,
 * times and sizes. The getters report no errors: an unusable mode or size becomes none, and
 * unusable times are dropped. Zoom and snapshot times share parseTimeList, which leaves the
 * judging of each piece to wholeNumber. The last two functions build the names of snapshot
 * pictures.
 */
#include "Dravik/Model/Shell/LaunchOptions.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

namespace dravik::LaunchOptions {

namespace {

// The result is a view into the caller's text, not a copy; text of blanks alone gives an empty
// view.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// The whole text as a floating-point number in the forms Swift's Double(text) takes, without locale.
std::optional<double> wholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        // Blanks inside, hexadecimal and other forms are refused before the stream sees them.
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' || c == 'e' ||
              c == 'E'))
            return std::nullopt;
    }
    std::istringstream stream{std::string(text)};
    // A new stream takes the global locale, under which a comma could be the decimal sign.
    stream.imbue(std::locale::classic());
    double value = 0;
    stream >> value;
    // Overflow sets the fail bit too, so "1e999" is refused. "8-3" passes the character test and
    // reads as 8, but the unread "-3" refuses it below.
    if (stream.fail()) return std::nullopt;
    // Anything left unread makes the piece no number.
    if (stream.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return value;
}

// The key is stored without its dash; takesValue tells refusal whether to step over the following
// word.
struct KnownOption {
    std::string_view key;
    bool takesValue = true;
};

// Every "-key value" the program reads: the launch options of the usage, then the settings read from the
// command line as well (the call guide, and the window sizes and step pictures of builds with test hooks).
constexpr KnownOption programOptions[] = {
    {"open"},      {"details"},   {"demo"},       {"autoplay"},       {"callMode"},
    {"zoom"},      {"zoomAt"},    {"about"},      {"snapshot"},       {"snapshotAt"},
    {"quitAfter"}, {"callGuide"}, {"windowSize"}, {"mainWindowSize"}, {"snapshotSteps"},
};

// The options the toolkit takes for itself before the program sees its arguments.
constexpr KnownOption toolkitOptions[] = {
    {"platform"},        {"platformpluginpath"}, {"platformtheme"}, {"plugin"},
    {"qwindowgeometry"}, {"qwindowicon"},        {"qwindowtitle"},  {"session"},
    {"style"},           {"stylesheet"},         {"display"},       {"geometry"},
    {"reverse", false},  {"widgetcount", false},
};

// Matches are exact and case-sensitive. The pointer goes into a constant table, so it stays valid
// for the whole run.
const KnownOption* knownOption(std::string_view key) {
    for (const auto& option : programOptions)
        if (option.key == key) return &option;
    for (const auto& option : toolkitOptions)
        if (option.key == key) return &option;
    return nullptr;
}

} // namespace

std::optional<std::string> refusal(const std::vector<std::string>& arguments) {
    // Walks the words in pairs. For "-zoomAt" "-5" the first word is known and takes a value, so
    // "-5" is stepped over unexamined: a value may begin with a dash.
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& word = arguments[index];
        // The help words are in neither table, so they have to pass before the lookup.
        if (word == "--help" || word == "-h") continue;
        // The length test also turns away a lone "-", which would leave an empty key.
        if (word.size() < 2 || word[0] != '-') return "Dravik: 옵션이 아닌 인자다: " + word;
        // Only one dash is removed, so "--open" is looked up as "-open" and refused.
        const KnownOption* option = knownOption(std::string_view(word).substr(1));
        if (!option) return "Dravik: 모르는 옵션이다: " + word;
        if (!option->takesValue) continue;
        if (index + 1 == arguments.size()) return "Dravik: " + word + " 뒤에 값이 없다";
        ++index;
    }
    return std::nullopt;
}

// Looks at every word, even one in a value's place: "-open -h" asks for the usage here, while
// refusal takes "-h" as the value of "-open".
bool asksForUsage(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

std::string_view usage() {
    return "usage: Dravik [-KEY VALUE]...\n"
           "Opens the main window on the data folder DRAVIK_HOME (default $XDG_DATA_HOME/Dravik); one "
           "Dravik\n"
           "runs per data folder. It needs a display (DISPLAY or WAYLAND_DISPLAY), or "
           "QT_QPA_PLATFORM=offscreen.\n"
           "Launch options, \"-key value\" pairs:\n"
           "  -open home|storage|PACKAGE  the page the main window shows first\n"
           "  -details SCENARIO           the scenario whose details that page opens\n"
           "  -demo SCENARIO              opens the scenario's demo window\n"
           "  -autoplay YES               plays the demo window's steps one after another\n"
           "  -callMode recording|live    how a call scenario's demo window starts\n"
           "  -zoom TARGET, -zoomAt T,... what the demo window zooms to, and when (seconds)\n"
           "  -about YES                  opens the About window\n"
           "  -snapshot DIR               keeps a picture of every window in DIR ...\n"
           "  -snapshotAt T,...           ... at these seconds after the start (default 8)\n"
           "  -quitAfter SECONDS          quits after that long (status 3 when the quit hangs)\n"
           "  -h, --help                  prints this and exits\n"
           "More: docs/running.md and docs/settings.md.\n";
}

std::optional<SidebarItem> initialSelection(const UserDefaults& defaults) {
    auto open = defaults.string("open");
    if (!open) return std::nullopt;
    if (*open == "home") return SidebarItem::home();
    if (*open == "storage") return SidebarItem::storage();
    // The id is not checked against any catalog here; even an empty text becomes a package
    // selection.
    return SidebarItem::package(*open);
}

std::optional<CallModeOption> callMode(const UserDefaults& defaults) {
    auto mode = defaults.string("callMode");
    // An optional without a value equals neither text, so a missing key falls through to none.
    if (mode == "recording") return CallModeOption::recording;
    if (mode == "live") return CallModeOption::live;
    return std::nullopt;
}

std::vector<double> zoomTimes(const UserDefaults& defaults) {
    auto text = defaults.string("zoomAt");
    if (!text) return {};
    return parseTimeList(*text);
}

std::optional<std::string> snapshotFolder(const UserDefaults& defaults) {
    return defaults.string("snapshot");
}

std::vector<double> snapshotTimes(const UserDefaults& defaults) {
    auto times = parseTimeList(defaults.string("snapshotAt").value_or("8"));
    // The default text covers a missing key; this covers a key whose text holds no number, such as
    // "a,b".
    if (times.empty()) return {8};
    return times;
}

std::optional<std::pair<int, int>> parseWindowSize(std::string_view text) {
    // Splits at the first "x", so "1280x800x2" leaves "800x2" as the height, which is refused for
    // its letter.
    auto cross = text.find('x');
    if (cross == std::string_view::npos) return std::nullopt;
    auto side = [](std::string_view digits) -> std::optional<int> {
        // Four digits at most keep the value within 9999, so the sum below cannot overflow.
        // Leading zeros count towards the length: "0800" is taken as 800, "01280" is refused.
        if (digits.empty() || digits.size() > 4) return std::nullopt;
        int value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value < 320 || value > 8192) return std::nullopt;
        return value;
    };
    auto width = side(text.substr(0, cross));
    auto height = side(text.substr(cross + 1));
    if (!width || !height) return std::nullopt;
    return std::pair(*width, *height);
}

std::optional<std::pair<int, int>> windowSize(const UserDefaults& defaults) {
    auto text = defaults.string("windowSize");
    return text ? parseWindowSize(*text) : std::nullopt;
}

std::optional<double> quitAfter(const UserDefaults& defaults) {
    // Tested first so that a missing key stays distinct from a time of 0.
    if (!defaults.contains("quitAfter")) return std::nullopt;
    return defaults.number("quitAfter");
}

std::vector<double> parseTimeList(std::string_view text) {
    std::vector<double> times;
    size_t start = 0;
    // The bound includes the end because a trailing comma puts start exactly there; substr then
    // gives an empty piece, which is dropped. For " 2, ,x,5.5" the pieces are " 2", " ", "x" and
    // "5.5", and the result is 2 and 5.5.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        if (!piece.empty()) {
            if (auto value = wholeNumber(trimmedSpacesAndTabs(piece))) times.push_back(*value);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return times;
}

// Seconds are rounded, so close times can share a tag: 8.2 and 8.4 both give "008s". The buffer
// has room for the largest double, which takes 309 digits.
std::string snapshotTag(double seconds) {
    // "%.0f" writes no decimal point, so the locale cannot change the text.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%03.0fs", seconds);
    return buffer;
}

std::string snapshotFileName(std::string_view tag, std::string_view title, long long windowNumber) {
    std::string name;
    if (title.empty()) {
        name = "window-" + std::to_string(windowNumber);
    } else {
        // A slash would split the name into folders. Going byte by byte is sound for UTF-8, where
        // no byte of a longer character equals "/".
        for (char c : title) {
            if (c == '/')
                name += "·";
            else
                name += c;
        }
    }
    return std::string(tag) + " " + name + ".png";
}

} // namespace dravik::LaunchOptions
