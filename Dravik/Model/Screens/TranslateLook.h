#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dravik/Model/Visual/SymbolNames.h"
#include "QuarnAI/Translate/TranslationResult.h"
#include "QuarnAI/Translate/TranslationRoute.h"
#include "VelCore/Catalog/Flows/TranslateConfig.h"
#include "VelCore/Run/StepStatus.h"

namespace dravik {

// Rules of the translation screen and its menu cards, kept apart from the widgets. Any thread.
namespace TranslateLook {

inline constexpr std::string_view startIcon = "character.bubble";
// `pressTranslate`: the translating step's button as a hint names it ("[다음: 번역]을").
// The hint before any translation, naming what to press from where the run stands.
inline std::string pressHint(const std::string& press) {
    return press + " 누르세요. 인터넷을 끊고 해 봐도 됩니다";
}
inline std::string startText(const std::string& pressTranslate) {
    return pressHint("[시작] → " + pressTranslate);
}
inline constexpr std::string_view sourceTitle = "한국어";
inline constexpr std::string_view pdfTitle = "저장한 메뉴판 PDF";
inline constexpr std::string_view pdfIcon = "doc.richtext";
inline constexpr std::string_view savedIcon = "doc.text.fill";

// The badge of a route: its label, green for the device, orange for what needs a download or a check.
struct Badge {
    std::string text;
    SystemColor color = SystemColor::orange;
    bool operator==(const Badge&) const = default;
};
Badge routeBadge(quarn::TranslationRoute route);

// "12,000원"; nothing without a price.
std::optional<std::string> priceText(std::optional<int64_t> price);

// One dish of a menu card: lines 2k and 2k+1, and the price of dish k when there is one. An odd last line
// pairs with nothing and is shown nowhere; a dish past the prices has no price.
struct Dish {
    std::string name;
    std::string text;
    std::optional<std::string> price;
    bool operator==(const Dish&) const = default;
};
std::vector<Dish> dishes(const std::vector<std::string>& lines,
                         const std::vector<std::optional<int64_t>>& prices);

// The source card's lines (each item's name or "", then its text) and every item's price.
std::vector<std::string> sourceLines(const vel::TranslateConfig& config);
std::vector<std::optional<int64_t>> prices(const vel::TranslateConfig& config);

// The language whose translation failed: once the translating step failed, the first of `targets` (in
// order) past the `translated` ones that came, named where its result would stand; none otherwise.
std::optional<std::string> failedLanguage(const std::vector<std::string>& targets, size_t translated,
                                          bool stepFailed);

// Entry `index` of a result's texts, "" when it has fewer.
std::string cell(const quarn::TranslationResult& result, size_t index);

// What stands below the translations about saving.
enum class SaveSection { none, saved, next };
// The saved card once a document exists; else the next-step hint while step 1 is done and step 2 waiting.
SaveSection saveSection(bool hasDocument, const std::vector<vel::StepStatus>& status);

// The next-step hint: "[다음: <step>]을 누르면 …" for a document or a menu board, and its icon.
std::string saveNextText(std::string_view step, bool menu);
std::string_view saveNextIcon(bool menu);

// The saved card's lines.
std::string savedTitle(std::string_view fileName);
// The detail names the marks of the routes the languages were made by (TranslateRun::routeMarks).
std::string savedDetail(size_t languages, const std::vector<std::string>& marks);

} // namespace TranslateLook

} // namespace dravik
