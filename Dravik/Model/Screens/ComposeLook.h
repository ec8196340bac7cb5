#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Translate/TranslationRoute.h"
#include "QuarnSupport/JSONValue.h"

namespace dravik {

// Rules of the compose screen, apart from its widgets. Any thread.
namespace ComposeLook {

// The colours the screen's pills and notes take.
enum class Tone { tint, green, red, orange, secondary };

// What the list holds, from its title: the words before "별" ("학생별 피드백" holds 학생, "리뷰별 답글"
// 리뷰), else "항목".
std::string itemNoun(std::string_view batchTitle);
// Whether the list's items are people (학생, 환자, 고객, …): counted in 명 and shown by their names.
bool countsPeople(std::string_view noun);
// The list's title, its items counted: "[직접 넣은 ]학생 5명", "리뷰 10개".
std::string batchTitle(bool custom, std::string_view title, size_t count);
// The button that empties the list for the presenter's own items: "내 리뷰로", "내 학생으로".
std::string ownItemsTitle(std::string_view noun);
// The hint over an empty list: "+ 버튼으로 학생을 하나씩 넣으세요".
std::string addHint(std::string_view noun);
// An item as its row and card show it: a person by the name as it is, any other text (a review) in curly
// quotes.
std::string itemText(std::string_view batchTitle, std::string_view text);

struct AddButton {
    bool enabled = false;
    std::string tooltip;
    bool operator==(const AddButton&) const = default;
};
// The plus button: off while adding, at the item limit or while a step runs.
AddButton addButton(size_t items, bool adding, bool running);

// The tab shown: the chosen one while it is still a tab, else the first; empty without tabs.
std::string currentTab(const std::optional<std::string>& chosen,
                       const std::vector<std::pair<std::string, std::string>>& tabs);

// The pill of a translation's route.
std::pair<std::string, Tone> routePill(quarn::TranslationRoute route);

// Members of a batch answer as the cards read them: a missing member is the empty text and not true.
std::string memberText(const quarn::JSONValue& fields, std::string_view key);
bool memberIsTrue(const quarn::JSONValue& fields, std::string_view key);
// The review batch's members that the cards lay out by name (reply, topic, sentiment, owner_check); the
// fields of other batches are shown by their type.
bool isReviewField(std::string_view name);
// "부정" red, "긍정" green, anything else secondary.
Tone sentimentTone(std::string_view sentiment);
// "3/5건".
std::string progressText(size_t rows, size_t items);
// The line under the answers while the next one is written: "이 컴퓨터에서 쓰는 중… (4/5)".
std::string batchWritingText(size_t rows, size_t items);
// "주제: a 2 · b 1"; nothing without counts.
std::optional<std::string> topicLine(const std::vector<std::pair<std::string, int>>& counts);
// A summary pill: "<option> <count>".
std::string countText(const std::pair<std::string, int>& count);

// Which reply's copy button reads "복사됨": a copy marks its row at once; the reset that each copy schedules
// clears the mark only while it still names that row, so a later copy of another row keeps its mark and a
// repeated copy does not make it last longer.
class CopyMark {
  public:
    static constexpr int resetMilliseconds = 1500;

    void copied(std::string id) { marked_ = std::move(id); }
    // A scheduled reset of the copy of `id`; returns whether the mark changed.
    bool reset(const std::string& id);
    const std::optional<std::string>& marked() const { return marked_; }

  private:
    std::optional<std::string> marked_;
};

} // namespace ComposeLook
} // namespace dravik
