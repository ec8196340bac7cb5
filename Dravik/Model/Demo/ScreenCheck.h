#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik {

// The rules of the screen check that test-hook builds run over a window's visible widgets whenever the
// launch automation takes a picture: text that does not fit, controls drawn over each other, symbols drawn
// as the placeholder, spinners of steps that are not running, text too faint to read and controls out of
// reach. Every rule looks at plain numbers the widget walk measured, so that each is tested with tables.
// Pure; any thread.
namespace ScreenCheck {

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool operator==(const Box&) const = default;
};

// The common part of two boxes; empty when they do not meet.
Box intersection(const Box& a, const Box& b);
// `inner` lies wholly inside `outer` (edges may touch).
bool contains(const Box& outer, const Box& inner);

struct Colour {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 255;
    bool operator==(const Colour&) const = default;
};

// What a finding is about; each has the Korean words of its line.
enum class Rule {
    textCut,
    overlap,
    placeholderSymbol,
    staleSpinner,
    lowContrast,
    outOfReach,
    unknownButton,
    sameColour,
    resultOutOfView,
    countsDisagree,
    failedResultSilent,
};
std::string_view ruleText(Rule rule);

// One finding's line: "Dravik: 화면 검사: <scenario> <step>단계 <rule>: <widget>", the step counted from 1
// (left out when there is none), the widget as its object name or class and, when it has one, its text in
// quotes (cut at 40 characters, line breaks as spaces).
std::string findingLine(std::string_view scenario, std::optional<int> step, Rule rule,
                        std::string_view widget, std::string_view text);

// A widget as a finding names it: `widget`, then its text in quotes when it has one (cut at 40 characters,
// line breaks as spaces).
std::string widgetText(std::string_view widget, std::string_view text);

// --- text that does not fit

struct TextRoom {
    // The room the text is drawn in.
    int width = 0;
    int height = 0;
    // What the whole text needs on one line per paragraph (width the longest line).
    int neededWidth = 0;
    int neededHeight = 0;
    // Wrapped text: the height it needs at `width`; none for text that never wraps.
    std::optional<int> wrappedHeight{};
    // The design cuts this text with "…" when it is too long (one-line labels).
    bool elidesByDesign = false;
};
// A pixel of slack either way: font metrics round.
bool textIsCut(const TextRoom& room);

// --- overlap

struct Leaf {
    // In window coordinates, already cut to what the ancestors show (scroll areas, clipping parents).
    Box shown;
    // Marked as floating over the content (zoom badge, overlay, floating hint): overlaps nothing.
    bool floating = false;
    // Index of the leaf's nearest ancestor that is itself a control (a label inside its own button), always
    // an earlier leaf, or none; a leaf never overlaps the controls it lies in.
    std::optional<int> owner{};
};
// Pairs (i, j), i < j, of leaves whose shown boxes share more than a pixel each way; floating leaves and a
// leaf with its own control are left out.
std::vector<std::pair<int, int>> overlaps(const std::vector<Leaf>& leaves);

// --- symbols

// The symbol was drawn as the neutral placeholder: its name is missing from the symbol table, or neither
// the installed icon theme nor our own drawings have it. An empty name means "no symbol".
bool isPlaceholder(std::string_view name, bool inTable, bool drawable);

// --- spinners

// A spinner or busy indicator says work is under way: wrong when no step of the run is running, unless the
// indicator is marked as waiting for something else (a model loading, a window starting).
bool spinnerIsStale(bool anyStepRunning, bool waitsForOtherWork);

// --- contrast

// WCAG relative luminance of an opaque colour, 0 to 1.
double luminance(const Colour& colour);
// The colour seen when `top` (with its alpha) is drawn over the opaque `bottom`.
Colour over(const Colour& top, const Colour& bottom);
// (lighter + 0.05) / (darker + 0.05) of the text drawn over the opaque background.
double contrastRatio(const Colour& text, const Colour& background);
// Large text: 18 points, or 14 points bold (the design's sizes are points drawn as pixels).
bool isLargeText(double pointSize, bool bold);
// Below 4.5:1, or 3:1 for large text.
bool contrastTooLow(const Colour& text, const Colour& background, bool large);
// `text` as dark as it must be to read on `background` (4.5:1, or 3:1 for large text): itself when it
// already reads, else the same hue darkened in small steps (black at the end).
Colour readableColour(const Colour& text, const Colour& background, bool large);
// The most frequent of the sampled colours (ties: the first seen); none without samples. Colours a few
// steps apart count as one, so that a gradient's neighbours agree.
std::optional<Colour> dominantColour(const std::vector<Colour>& samples);

// --- reach

// A control whose shown box is smaller than its own box is cut by the window or a parent; when no
// ancestor between them can scroll that way, a part of it is out of reach. A pixel of slack.
bool isOutOfReach(const Box& own, const Box& shown, bool scrollsSideways, bool scrollsDown);

// --- hints

// The buttons a text names in brackets ("[시작] → [다음: 인식]을 누르면"), in order. A bracket holding
// only digits (a citation, "[2]") or quotes, braces or line breaks (a list in a model's answer) names no
// button.
std::vector<std::string> bracketedNames(std::string_view text);
// The name is one of the titles.
bool namesAButton(std::string_view name, const std::vector<std::string>& titles);

// A button a hint names, and whether an arrow leads to it from the name before ("[시작] → [다음: 인식]").
struct NamedButton {
    std::string name;
    bool followsArrow = false;
    bool operator==(const NamedButton&) const = default;
};
std::vector<NamedButton> namedButtons(std::string_view text);
// The names of a hint that no button bears at this moment. A hint says what to press now: each name is a
// button the window shows or holds now (`now`), and a name an arrow leads to may also be a title the step
// button takes later as the run goes on (`later`: "[시작] → [다음: 인식]" before the first step).
std::vector<std::string> unknownButtons(std::string_view text, const std::vector<std::string>& now,
                                        const std::vector<std::string>& later);

// --- colours of a chart's series

// Two colours a reader takes for one: closer than 40 in RGB.
bool coloursAlike(const Colour& one, const Colour& other);
// Pairs (i, j), i < j, of alike colours.
std::vector<std::pair<int, int>> alikeColours(const std::vector<Colour>& colours);

// --- the result in view

// What a step produced is in view when its first paragraph (`paragraph`: the box of its first lines, the
// whole of what it shows when it holds no text) is whole within what shows of it (`shown`), no line of it cut
// at an edge. A paragraph taller than the view it lies in (`view`) starts in view and fills the view down to
// its bottom. A pixel of slack.
bool paragraphInView(const Box& paragraph, const Box& shown, const Box& view);

// A failed step's result place says so: a text that came in while the step ran (an answer streaming) and
// still shows once it failed must name the step button that takes the step again (`retryTitle`, "다시: 답
// 쓰기") in brackets, whatever part of its answer had arrived. A part the step finished before it failed
// (one model's whole answer of several, marked so) stands as it is.
bool saysFailure(std::string_view shown, std::string_view retryTitle);

// --- counts shown twice

// The first "N/M" of a text ("15/15 준비됨" → "15/15"), or none.
std::optional<std::string> countIn(std::string_view text);
// The keys whose texts show different counts: `shown` holds (key, text) pairs.
std::vector<std::string> disagreeingCounts(const std::vector<std::pair<std::string, std::string>>& shown);

} // namespace ScreenCheck

} // namespace dravik
