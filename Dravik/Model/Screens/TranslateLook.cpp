/*
 * Works out what the translation screen and its menu cards show. A menu travels as two parallel
 * lists: sourceLines gives two lines an item and prices one entry an item, and dishes joins them
 * again by position. The other functions cover the route badge, a failed language, and the hint or
 * card about saving.
 */
#include "Dravik/Model/Screens/TranslateLook.h"

#include "QuarnSupport/Format.h"
#include "VelCore/Run/Joined.h"

namespace dravik::TranslateLook {

Badge routeBadge(quarn::TranslationRoute route) {
    return {std::string(route.label()),
            route == quarn::TranslationRoute::device ? SystemColor::green : SystemColor::orange};
}

std::optional<std::string> priceText(std::optional<int64_t> price) {
    // Only a missing price gives nothing; a price of 0 still gets a text.
    if (!price) return std::nullopt;
    return quarn::Format::grouped(*price) + "원";
}

std::vector<Dish> dishes(const std::vector<std::string>& lines,
                         const std::vector<std::optional<int64_t>>& prices) {
    std::vector<Dish> made;
    // Comparing index + 1 with the size, not index with size - 1, keeps an empty list from
    // wrapping around. Five lines and one price give two dishes, the second without a price, and
    // the fifth line is left out.
    for (size_t index = 0; index + 1 < lines.size(); index += 2) {
        const size_t dish = index / 2;
        made.push_back(
            {lines[index], lines[index + 1], dish < prices.size() ? priceText(prices[dish]) : std::nullopt});
    }
    return made;
}

std::vector<std::string> sourceLines(const vel::TranslateConfig& config) {
    std::vector<std::string> lines;
    for (const auto& item : config.items) {
        // A nameless item still adds an empty line; leaving it out would shift each later name,
        // text and price against the others.
        lines.push_back(item.name.value_or(""));
        lines.push_back(item.text);
    }
    return lines;
}

std::vector<std::optional<int64_t>> prices(const vel::TranslateConfig& config) {
    std::vector<std::optional<int64_t>> made;
    for (const auto& item : config.items)
        made.push_back(item.price);
    return made;
}

std::optional<std::string> failedLanguage(const std::vector<std::string>& targets, size_t translated,
                                          bool stepFailed) {
    // Relies on translations arriving in the order of `targets`: with three targets and one
    // translated, the failed one is targets[1]. The range check also covers a step that failed
    // after every language came.
    if (!stepFailed || translated >= targets.size()) return std::nullopt;
    return targets[translated];
}

std::string cell(const quarn::TranslationResult& result, size_t index) {
    return index < result.texts.size() ? result.texts[index] : std::string();
}

SaveSection saveSection(bool hasDocument, const std::vector<vel::StepStatus>& status) {
    // A document decides this whatever the steps say. The size check below must come first, as it
    // guards the reads of status[1] and status[2].
    if (hasDocument) return SaveSection::saved;
    // A scenario with fewer steps shows no hint.
    if (status.size() > 2 && status[1].kind == vel::StepStatus::Kind::done &&
        status[2].kind == vel::StepStatus::Kind::waiting)
        return SaveSection::next;
    return SaveSection::none;
}

// Pass the same `menu` to saveNextIcon, or the icon and the sentence will describe different
// outputs.
std::string saveNextText(std::string_view step, bool menu) {
    return "[다음: " + std::string(step) +
           (menu ? "]을 누르면 이 번역으로 인쇄용 PDF 메뉴판을 만들어 여기에 보여 줍니다"
                 : "]을 누르면 이 표를 문서(번역.md)로 저장해 여기에 보여 줍니다");
}

std::string_view saveNextIcon(bool menu) {
    return menu ? "doc.richtext" : "square.and.arrow.down";
}

std::string savedTitle(std::string_view fileName) {
    return "저장한 번역 문서 · " + std::string(fileName);
}

std::string savedDetail(size_t languages, const std::vector<std::string>& marks) {
    // The sentence names the source text separately, so `languages` counts the translations alone.
    std::string detail = "원문과 " + std::to_string(languages) + "개 언어를 표 하나로 저장했어요.";
    if (marks.empty()) return detail;
    return detail + " 언어마다 " + vel::joined(marks, "·") + " 표시가 함께 들어 있어요.";
}

} // namespace dravik::TranslateLook
