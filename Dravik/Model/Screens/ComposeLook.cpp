/*
 * Turns a batch's title, items and answers into the texts, tones and button states of the compose
 * screen. The title is the root of much of it: the noun cut from it decides the counting word and
 * whether items are quoted. Everything is computed from the arguments except the copy mark, which
 * holds one row id between a copy and its later reset.
 */
#include "Dravik/Model/Screens/ComposeLook.h"

#include <algorithm>
#include <iterator>

#include "QuarnSupport/KoreanParticle.h"
#include "VelCore/Flows/ComposeFlow.h"

namespace dravik::ComposeLook {

namespace {

// Converted once to size_t so that item counts compare with it without mixing signed and unsigned.
constexpr size_t composeLookMaxItems = static_cast<size_t>(vel::ComposeRun::maxItems);

} // namespace

bool countsPeople(std::string_view noun) {
    // The noun must equal an entry exactly; any other noun counts as a thing and takes 개.
    static constexpr std::string_view people[] = {"학생", "학부모", "환자", "고객", "손님", "직원", "사람"};
    return std::find(std::begin(people), std::end(people), noun) != std::end(people);
}

std::string batchTitle(bool custom, std::string_view title, size_t count) {
    // "학생별 피드백" with 5 items yields 학생, which is in the people list, so the title reads "학생 5명";
    // "리뷰별 답글" with 10 yields "리뷰 10개".
    const std::string noun = itemNoun(title);
    return std::string(custom ? "직접 넣은 " : "") + noun + " " + std::to_string(count) +
           (countsPeople(noun) ? "명" : "개");
}

std::string itemNoun(std::string_view batchTitle) {
    const auto at = batchTitle.find("별");
    // A title that starts with "별" has no words before it and falls back like one without it. The
    // offset is in bytes, but a UTF-8 match begins on a character boundary, so the cut below never
    // splits a syllable.
    if (at == std::string_view::npos || at == 0) return "항목";
    return std::string(batchTitle.substr(0, at));
}

std::string ownItemsTitle(std::string_view noun) {
    return "내 " + quarn::withParticle(noun, quarn::Particle::direction);
}

std::string addHint(std::string_view noun) {
    return "+ 버튼으로 " + quarn::withParticle(noun, quarn::Particle::object) + " 하나씩 넣으세요";
}

std::string itemText(std::string_view batchTitle, std::string_view text) {
    // The batch's title decides, not the item's own text, so all items of one list are shown
    // alike.
    if (countsPeople(itemNoun(batchTitle))) return std::string(text);
    return "“" + std::string(text) + "”";
}

AddButton addButton(size_t items, bool adding, bool running) {
    AddButton button;
    button.enabled = !adding && !running && items < composeLookMaxItems;
    // The tooltip follows the item count alone: while adding or running, the button is off but
    // keeps the text for its count.
    button.tooltip = items < composeLookMaxItems
                         ? "리뷰 한 개 넣기"
                         : std::to_string(composeLookMaxItems) + "개까지예요. 하나를 빼고 넣으세요";
    return button;
}

std::string currentTab(const std::optional<std::string>& chosen,
                       const std::vector<std::pair<std::string, std::string>>& tabs) {
    if (tabs.empty()) return "";
    // Tabs are matched by the pair's first member, which is also what is returned. A choice whose
    // tab has gone falls through to the first tab.
    if (chosen &&
        std::any_of(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab.first == *chosen; }))
        return *chosen;
    return tabs.front().first;
}

std::pair<std::string, Tone> routePill(quarn::TranslationRoute route) {
    return {std::string(route.label()),
            route == quarn::TranslationRoute::device ? Tone::green : Tone::orange};
}

std::string memberText(const quarn::JSONValue& fields, std::string_view key) {
    const auto* member = fields.get(key);
    return member ? member->text() : std::string();
}

bool memberIsTrue(const quarn::JSONValue& fields, std::string_view key) {
    const auto* member = fields.get(key);
    // A member that is present but yields no boolean counts as false, just like a missing one.
    return member && member->boolValue().value_or(false);
}

bool isReviewField(std::string_view name) {
    return name == "reply" || name == "topic" || name == "sentiment" || name == "owner_check";
}

Tone sentimentTone(std::string_view sentiment) {
    if (sentiment == "부정") return Tone::red;
    if (sentiment == "긍정") return Tone::green;
    return Tone::secondary;
}

std::string progressText(size_t rows, size_t items) {
    return std::to_string(rows) + "/" + std::to_string(items) + "건";
}

std::string batchWritingText(size_t rows, size_t items) {
    // The answer being written is the one after the finished rows: 3 of 5 done gives 4/5. With all
    // 5 done the min holds it at 5/5 rather than 6/5. The inner max keeps that upper bound from
    // dropping to zero.
    const size_t current = std::min(rows + 1, std::max<size_t>(items, 1));
    return "이 컴퓨터에서 쓰는 중… (" + std::to_string(current) + "/" + std::to_string(items) + ")";
}

std::string countText(const std::pair<std::string, int>& count) {
    return count.first + " " + std::to_string(count.second);
}

std::optional<std::string> topicLine(const std::vector<std::pair<std::string, int>>& counts) {
    if (counts.empty()) return std::nullopt;
    std::string line = "주제: ";
    for (size_t index = 0; index < counts.size(); ++index) {
        // The separator goes before every entry but the first, so none trails at the end.
        if (index > 0) line += " · ";
        line += countText(counts[index]);
    }
    return line;
}

bool CopyMark::reset(const std::string& id) {
    // An empty mark equals no id, so when the same row was copied twice, the first reset clears it
    // and the second returns false without a change.
    if (marked_ != id) return false;
    marked_.reset();
    return true;
}

} // namespace dravik::ComposeLook
