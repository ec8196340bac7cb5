/*
 * Decides, from boxes, colours and texts already measured, whether a window breaks one of the
 * screen rules, and words the findings. The checks keep no state between calls and build on a few
 * shared helpers: box intersection for overlaps, alpha blending and luminance for contrast, and
 * the bracket scanner `namedButtons` for hints and failure texts. Geometric checks allow about a
 * pixel of slack, so rounding alone raises no finding. The checks return verdicts, index pairs or
 * names; `findingLine` turns a rule and its widget into the reported text.
 */
#include "Dravik/Model/Demo/ScreenCheck.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "VelCore/Run/Graphemes.h"

namespace dravik::ScreenCheck {

Box intersection(const Box& a, const Box& b) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.right(), b.right());
    const int bottom = std::min(a.bottom(), b.bottom());
    // Boxes that only touch share nothing: one spanning 0 to 10 and one starting at 10 give left =
    // right = 10. The empty result sits at the origin, so its position means nothing.
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

bool contains(const Box& outer, const Box& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

std::string_view ruleText(Rule rule) {
    switch (rule) {
    case Rule::textCut:
        return "글자가 잘림";
    case Rule::overlap:
        return "겹침";
    case Rule::placeholderSymbol:
        return "빈 기호";
    case Rule::staleSpinner:
        return "멈춘 단계의 진행 표시";
    case Rule::lowContrast:
        return "대비 부족";
    case Rule::outOfReach:
        return "창 밖";
    case Rule::unknownButton:
        return "없는 버튼";
    case Rule::sameColour:
        return "같은 색";
    case Rule::resultOutOfView:
        return "결과가 보이지 않음";
    case Rule::countsDisagree:
        return "다른 개수";
    case Rule::failedResultSilent:
        return "실패한 단계의 결과 자리가 실패를 말하지 않음";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, compilers
    // can warn when a new rule lacks its words.
    return "?";
}

namespace {

// At most `count` user-perceived characters of `text`, line breaks as spaces.
std::string shortened(std::string_view text, size_t count) {
    std::string flat(text);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::replace(flat.begin(), flat.end(), '\t', ' ');
    // Cut by graphemes, not bytes, since a Hangul syllable takes several bytes in UTF-8 and must
    // not be split.
    auto pieces = vel::graphemes(flat);
    if (pieces.size() <= count) return flat;
    std::string result;
    for (size_t index = 0; index < count; ++index)
        result += pieces[index];
    return result + "…";
}

} // namespace

std::string findingLine(std::string_view scenario, std::optional<int> step, Rule rule,
                        std::string_view widget, std::string_view text) {
    std::string line = "Dravik: 화면 검사: ";
    line += scenario;
    // `step` counts from 0, so 0 is printed as "1단계".
    if (step) line += " " + std::to_string(*step + 1) + "단계";
    line += " ";
    line += ruleText(rule);
    line += ": ";
    line += widgetText(widget, text);
    return line;
}

std::string widgetText(std::string_view widget, std::string_view text) {
    std::string result(widget);
    if (!text.empty()) result += " \"" + shortened(text, 40) + "\"";
    return result;
}

// The kind of text decides what counts as cut. Wrapped text is judged by its height alone, and
// this takes precedence over `elidesByDesign`; elided text may be too wide but not too tall; other
// text must fit both ways. With a height of 20, a need of 21 passes and 22 is cut.
bool textIsCut(const TextRoom& room) {
    // Without any room there is nothing drawn to judge.
    if (room.width <= 0 || room.height <= 0) return false;
    if (room.wrappedHeight) return *room.wrappedHeight > room.height + 1;
    if (room.elidesByDesign) return room.neededHeight > room.height + 1;
    return room.neededWidth > room.width + 1 || room.neededHeight > room.height + 1;
}

namespace {

// `inner` lies inside `outer`'s control, directly or through controls between them.
bool isInside(const std::vector<Leaf>& leaves, int inner, int outer) {
    // Climbs the owner chain: with leaf 5 owned by 3 and 3 by 1, asking for 5 inside 1 visits 3,
    // then 1. The index must fall at each hop, which also guarantees that the loop ends.
    for (auto at = leaves[inner].owner; at; at = leaves[*at].owner) {
        if (*at == outer) return true;
        // Owners come before what they own: a chain that does not go back is malformed.
        if (*at >= inner || *at < 0) return false;
        inner = *at;
    }
    return false;
}

} // namespace

std::vector<std::pair<int, int>> overlaps(const std::vector<Leaf>& leaves) {
    // Sorts indices rather than the leaves, because `owner` and the returned pairs refer to
    // positions in the caller's vector.
    std::vector<int> order;
    for (int index = 0; index < static_cast<int>(leaves.size()); ++index)
        if (!leaves[index].floating && !leaves[index].shown.isEmpty()) order.push_back(index);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return leaves[a].shown.x < leaves[b].shown.x; });
    std::vector<std::pair<int, int>> found;
    for (size_t at = 0; at < order.size(); ++at) {
        const Leaf& first = leaves[order[at]];
        for (size_t next = at + 1; next < order.size(); ++next) {
            const Leaf& second = leaves[order[next]];
            // Sorted by left edge: nothing further right can reach back into `first`.
            if (second.shown.x >= first.shown.right() - 1) break;
            // Asked both ways, since the sort by left edge does not say which of the two is the
            // container.
            if (isInside(leaves, order[at], order[next]) || isInside(leaves, order[next], order[at]))
                continue;
            Box common = intersection(first.shown, second.shown);
            if (common.width <= 1 || common.height <= 1) continue;
            found.emplace_back(std::min(order[at], order[next]), std::max(order[at], order[next]));
        }
    }
    // The sweep finds pairs from left to right; sorting makes the result follow the leaves' own
    // order.
    std::sort(found.begin(), found.end());
    return found;
}

bool isPlaceholder(std::string_view name, bool inTable, bool drawable) {
    if (name.empty()) return false;
    return !inTable || !drawable;
}

bool spinnerIsStale(bool anyStepRunning, bool waitsForOtherWork) {
    return !anyStepRunning && !waitsForOtherWork;
}

double luminance(const Colour& colour) {
    // Undoes the sRGB curve for one channel, clamped to 0–255 first. The three weights below add
    // up to 1, so white gives 1 and black 0.
    auto channel = [](int value) {
        double c = std::clamp(value, 0, 255) / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.red) + 0.7152 * channel(colour.green) + 0.0722 * channel(colour.blue);
}

// Blends each channel by alpha and rounds: black at alpha 128 over white gives (0 × 128 + 255 ×
// 127) / 255 = 127. The result is opaque, so blending it again changes nothing.
Colour over(const Colour& top, const Colour& bottom) {
    const int alpha = std::clamp(top.alpha, 0, 255);
    auto mix = [alpha](int a, int b) {
        return static_cast<int>(std::lround((a * alpha + b * (255 - alpha)) / 255.0));
    };
    return {mix(top.red, bottom.red), mix(top.green, bottom.green), mix(top.blue, bottom.blue), 255};
}

// The text is blended first, so a translucent colour is judged as it is seen. The order of light
// and dark does not matter; black on white gives 1.05 / 0.05 = 21.
double contrastRatio(const Colour& text, const Colour& background) {
    const double a = luminance(over(text, background));
    const double b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

bool isLargeText(double pointSize, bool bold) {
    return pointSize >= 18 || (bold && pointSize >= 14);
}

bool contrastTooLow(const Colour& text, const Colour& background, bool large) {
    // Two hundredths of slack: colours are read back from a picture, rounded to whole steps.
    return contrastRatio(text, background) < (large ? 3.0 : 4.5) - 0.02;
}

Colour readableColour(const Colour& text, const Colour& background, bool large) {
    const double needed = large ? 3.0 : 4.5;
    Colour shown = over(text, background);
    // Each step keeps 95 percent of each channel, rounded down: 200, 190, 180, 171. The limit of
    // 50 steps is needed because on a dark background darker text may never reach the ratio.
    for (int step = 0; step < 50 && contrastRatio(shown, background) < needed; ++step) {
        shown.red = shown.red * 95 / 100;
        shown.green = shown.green * 95 / 100;
        shown.blue = shown.blue * 95 / 100;
    }
    return shown;
}

std::optional<Colour> dominantColour(const std::vector<Colour>& samples) {
    if (samples.empty()) return std::nullopt;
    std::unordered_map<int, std::pair<int, size_t>> counts;
    // Keeps the upper five bits of each channel, so values in the same block of eight fall
    // together: 200 and 207 match, 208 does not. Channels must lie in 0–255 or their bits would
    // run into each other.
    auto key = [](const Colour& c) { return (c.red >> 3) << 10 | (c.green >> 3) << 5 | (c.blue >> 3); };
    size_t best = 0;
    int bestCount = 0;
    for (size_t index = 0; index < samples.size(); ++index) {
        auto [entry, made] = counts.try_emplace(key(samples[index]), 0, index);
        int count = ++entry->second.first;
        // Each entry holds its count and the index of its first sample, which settles ties. For A,
        // B, B, A, B leads with 2 until the last A also reaches 2; A was seen first, so index 0
        // wins.
        if (count > bestCount || (count == bestCount && entry->second.second < best)) {
            bestCount = count;
            best = entry->second.second;
        }
    }
    return samples[best];
}

bool isOutOfReach(const Box& own, const Box& shown, bool scrollsSideways, bool scrollsDown) {
    if (own.isEmpty()) return false;
    // With nothing showing it is unknown which way the control was lost, so scrolling in either
    // direction counts as reach. A partly shown control is judged for each direction separately.
    if (shown.isEmpty()) return !scrollsSideways && !scrollsDown;
    return (!scrollsSideways && shown.width < own.width - 1) ||
           (!scrollsDown && shown.height < own.height - 1);
}

// The title must equal a whole bracketed name; the same words without brackets, or as part of a
// longer name, do not count.
bool saysFailure(std::string_view shown, std::string_view retryTitle) {
    const auto names = bracketedNames(shown);
    return std::find(names.begin(), names.end(), retryTitle) != names.end();
}

std::vector<std::string> bracketedNames(std::string_view text) {
    std::vector<std::string> names;
    for (auto& named : namedButtons(text))
        names.push_back(std::move(named.name));
    return names;
}

// Scans for "[" and "]" pairs from left to right, stopping at the first bracket that is never
// closed. In "[시작] → [다음: 인식]" the first name has nothing before it, and the second has " → "
// between it and the first, so only the second gets `followsArrow`.
std::vector<NamedButton> namedButtons(std::string_view text) {
    std::vector<NamedButton> names;
    size_t from = 0;
    // Where the text after the last name began.
    size_t after = std::string_view::npos;
    while (true) {
        const size_t open = text.find('[', from);
        if (open == std::string_view::npos) break;
        const size_t close = text.find(']', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view inside = text.substr(open + 1, close - open - 1);
        // A bracket opened again inside starts the name anew.
        if (const size_t again = inside.rfind('['); again != std::string_view::npos) {
            // Restarts at the innermost opening bracket: in "[a[b]" `again` is 1, so the scan
            // resumes at 0 + 1 + 1 = 2 and finds "b".
            from = open + 1 + again;
            continue;
        }
        const bool digits = !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        // Quoted or braced text in brackets is data (a list in an answer), not a button's name.
        const bool data = inside.find_first_of("\"{}\n") != std::string_view::npos;
        if (!inside.empty() && !digits && !data) {
            const bool arrow = after != std::string_view::npos &&
                               text.substr(after, open - after).find("→") != std::string_view::npos;
            names.push_back({std::string(inside), arrow});
            // Moved only past accepted names, so a skipped citation does not hide an arrow: in
            // "[a] → [2] [b]", "b" still follows one.
            after = close + 1;
        }
        from = close + 1;
    }
    return names;
}

bool namesAButton(std::string_view name, const std::vector<std::string>& titles) {
    return std::find(titles.begin(), titles.end(), name) != titles.end();
}

std::vector<std::string> unknownButtons(std::string_view text, const std::vector<std::string>& now,
                                        const std::vector<std::string>& later) {
    std::vector<std::string> unknown;
    for (auto& named : namedButtons(text))
        if (!namesAButton(named.name, now) && !(named.followsArrow && namesAButton(named.name, later)))
            unknown.push_back(std::move(named.name));
    return unknown;
}

bool coloursAlike(const Colour& one, const Colour& other) {
    const int red = one.red - other.red;
    const int green = one.green - other.green;
    const int blue = one.blue - other.blue;
    // Compares squares to avoid a root. The limit itself is not alike: differences of 24, 32 and 0
    // give 576 + 1024 = 1600, which is exactly 40 squared. Alpha is ignored.
    return red * red + green * green + blue * blue < 40 * 40;
}

std::vector<std::pair<int, int>> alikeColours(const std::vector<Colour>& colours) {
    std::vector<std::pair<int, int>> pairs;
    for (size_t first = 0; first < colours.size(); ++first)
        for (size_t second = first + 1; second < colours.size(); ++second)
            if (coloursAlike(colours[first], colours[second]))
                pairs.emplace_back(static_cast<int>(first), static_cast<int>(second));
    return pairs;
}

bool paragraphInView(const Box& paragraph, const Box& shown, const Box& view) {
    if (paragraph.isEmpty()) return true;
    if (shown.isEmpty()) return false;
    const bool topShows = paragraph.y >= shown.y - 1 && paragraph.y < shown.bottom();
    // A paragraph taller than the view can never show whole, so its visible part must reach the
    // view's bottom. With a view from 0 to 100, a paragraph at 20 with height 300 passes when it
    // shows from 20 to 100.
    if (paragraph.height > view.height + 1) return topShows && shown.bottom() >= view.bottom() - 1;
    return topShows && paragraph.bottom() <= shown.bottom() + 1;
}

std::optional<std::string> countIn(std::string_view text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Tries each slash in turn, growing outwards over the digits on both sides. "a/b 3/4" skips
    // the first slash and gives "3/4"; "1/2/3" gives "1/2".
    for (size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
        size_t begin = slash;
        while (begin > 0 && digit(text[begin - 1]))
            --begin;
        size_t end = slash + 1;
        while (end < text.size() && digit(text[end]))
            ++end;
        if (begin < slash && end > slash + 1) return std::string(text.substr(begin, end - begin));
    }
    return std::nullopt;
}

std::vector<std::string> disagreeingCounts(const std::vector<std::pair<std::string, std::string>>& shown) {
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::string> first;
    for (const auto& [key, text] : shown) {
        auto count = countIn(text);
        if (!count) continue;
        // `emplace` keeps the first count seen for a key, and later ones are compared with it as
        // text. Texts without a count were skipped, and a key is reported once however often it
        // differs.
        auto [at, added] = first.emplace(key, *count);
        if (!added && at->second != *count && std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    }
    return keys;
}

} // namespace dravik::ScreenCheck
