#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dravik/Model/App/UserDefaults.h"
#include "Dravik/Model/Shell/SidebarItem.h"

namespace dravik {

// The mode a call scenario is put into by the "callMode" option.
enum class CallModeOption { recording, live };

// The launch options that script a demonstration ("-open home", "-snapshot DIR", ...), read from the user
// defaults each time they are used.
namespace LaunchOptions {

// "--help" or "-h" among the program's arguments (without its name): the usage is printed and nothing
// else happens, so it needs no display.
bool asksForUsage(const std::vector<std::string>& arguments);
// What the program takes, for its standard output.
std::string_view usage();
// Why the program does not take `arguments` (without its name), in one line for standard error: the first
// word that is no option it knows (its launch options, the settings it reads from the command line, the
// toolkit's own options), or one of them without its value. None when it takes them all.
std::optional<std::string> refusal(const std::vector<std::string>& arguments);

// "open": "home", "storage" (exact), any other text a package id; none without the key.
std::optional<SidebarItem> initialSelection(const UserDefaults& defaults);
// "callMode": exactly "recording" or "live"; anything else none.
std::optional<CallModeOption> callMode(const UserDefaults& defaults);
// "zoomAt" by the time-list rule; empty without the key.
std::vector<double> zoomTimes(const UserDefaults& defaults);

// The folder of "snapshot", when set.
std::optional<std::string> snapshotFolder(const UserDefaults& defaults);
// "snapshotAt" (default "8") by the time-list rule; the single time 8 when nothing is left.
std::vector<double> snapshotTimes(const UserDefaults& defaults);
// "quitAfter" read as a number (0 when it is none); none without the key.
std::optional<double> quitAfter(const UserDefaults& defaults);

// "windowSize" as "WIDTHxHEIGHT" (each 320 to 8192 pixels), e.g. "1280x800"; none without the key or
// for anything else.
std::optional<std::pair<int, int>> windowSize(const UserDefaults& defaults);
std::optional<std::pair<int, int>> parseWindowSize(std::string_view text);

// Split at commas, empty pieces dropped, spaces and tabs trimmed, pieces that are wholly a number kept in
// order, duplicates included.
std::vector<double> parseTimeList(std::string_view text);
// "%03.0fs": 8 gives "008s", 125 gives "125s".
std::string snapshotTag(double seconds);
// The tag, a space, the title with "/" as "·", ".png"; an untitled window is "window-<number>".
std::string snapshotFileName(std::string_view tag, std::string_view title, long long windowNumber);

} // namespace LaunchOptions

} // namespace dravik
