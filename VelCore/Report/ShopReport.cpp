/*
 * Turns a shop's daily sales records into report tiles, charts and fact lines, and checks the file
 * those records come from. The build step sorts pointers to the days by date, cuts a current and a
 * previous window out of them, and derives totals, ranking, costs and weekday means from there.
 * The windows point into the caller's ShopData, which must stay unchanged during the call. Reading
 * goes through the member tables and the record checks, while building runs neither, so data
 * filled in another way relies on the saturating sums.
 */
#include "VelCore/Report/ShopReport.h"

#include <algorithm>
#include <optional>

#include "QuarnSupport/Format.h"
#include "VelCore/Report/RecordFile.h"
#include "VelCore/Report/RecordShape.h"
#include "VelCore/Report/ReportMath.h"

namespace vel::ShopReport {

namespace {

using ReportMath::money;
using Window = std::vector<const ShopDay*>;

// The chart's weekday order: Monday … Saturday, then Sunday.
constexpr int64_t shopWeekOrder[] = {2, 3, 4, 5, 6, 7, 1};

// Without the month before the report month in the file, the report says so and compares nothing.
constexpr std::string_view shopNoPrevious = "전월 자료 없음";

int64_t shopRevenueOf(const Window& window) {
    int64_t total = 0;
    for (const ShopDay* day : window)
        total = ReportMath::add(total, day->revenue);
    return total;
}

// Units sold in the window by item, the items known by their ids as people read them.
std::map<std::string, int64_t> shopUnits(const Window& window) {
    std::map<std::string, int64_t> units;
    for (const ShopDay* day : window) {
        for (const auto& [id, count] : day->qty) {
            // Ids with the same key add up in one entry, so lookups must go through keyOf as well.
            auto& total = units[RecordShape::keyOf(id)];
            total = ReportMath::add(total, count);
        }
    }
    return units;
}

// An item without sales in the window counts as 0, so it stays in the ranking instead of dropping
// out.
int64_t shopUnitsOf(const std::map<std::string, int64_t>& units, const std::string& id) {
    const auto found = units.find(RecordShape::keyOf(id));
    return found == units.end() ? 0 : found->second;
}

// The days of `days` (in date order) after `after` through `through`, as date texts.
Window shopBetween(const Window& days, const std::string& after, const std::string& through) {
    Window window;
    for (const ShopDay* day : days) {
        // Comparing the texts gives calendar order because "yyyy-MM-dd" has a fixed width. The
        // start is excluded: after the 8th through the 15th is seven days.
        if (day->date > after && day->date <= through) window.push_back(day);
    }
    return window;
}

// Keeps the order of `days`, so a window cut from sorted days still has its first date in front
// and its last at the back.
Window shopMonth(const Window& days, std::string_view month) {
    Window window;
    for (const ShopDay* day : days) {
        if (ReportMath::prefix(day->date, 7) == month) window.push_back(day);
    }
    return window;
}

// Ties each member name to its field and to the bound `problems` checks it against.
constexpr RecordShape::IntegerField<ShopItem> shopItemFields[] = {
    {"price", &ShopItem::price, &RecordShape::amount},
    {"cost", &ShopItem::cost, &RecordShape::amount},
};

constexpr RecordShape::IntegerField<ShopDay> shopDayFields[] = {
    {"customers", &ShopDay::customers, &RecordShape::count},
    {"revenue", &ShopDay::revenue, &RecordShape::amount},
};

// The members declared for each level of the file. `shopFile` takes the addresses of the item and
// day lists, so both must be declared before it.
constexpr RecordShape::Member shopItemMembers[] = {{"id"}, {"name"}, {"category"}, {"price"}, {"cost"}};
constexpr RecordShape::Members shopItem{shopItemMembers};
constexpr RecordShape::Member shopDayMembers[] = {{"date"}, {"weekday"}, {"qty"}, {"customers"}, {"revenue"}};
constexpr RecordShape::Members shopDay{shopDayMembers};
constexpr RecordShape::Member shopFileMembers[] = {
    {"shop"}, {"items", &shopItem}, {"days", &shopDay}, {"monthlyFixed"}, {"planted"}};
constexpr RecordShape::Members shopFile{shopFileMembers};

// Revenue is in won; weekdays run from 1 for Sunday to 7 for Saturday.
struct WeekdayMean {
    int64_t weekday = 0;
    double revenue = 0;
};

// Mean revenue of each weekday over the eight weeks up to the latest day (`days` in date order), in the
// chart's order Monday … Sunday; weekday numbers outside 1 … 7 follow in ascending order.
std::vector<WeekdayMean> shopWeekdayMeans(const Window& days) {
    // The empty case comes first because back() needs an element. The cut day itself is left out,
    // so 56 days hold each weekday at most eight times when every date occurs once. A latest date
    // that names no real day comes back from daysBefore unchanged, which leaves the window empty.
    Window weeks = days.empty()
                       ? Window()
                       : shopBetween(days, ReportMath::daysBefore(days.back()->date, 56), days.back()->date);
    std::map<int64_t, std::vector<const ShopDay*>> byWeekday;
    for (const ShopDay* day : weeks)
        byWeekday[day->weekday].push_back(day);
    std::vector<WeekdayMean> means;
    // Divides by the days recorded, not by eight: two Mondays of 100 and 300 give 200. The divisor
    // is at least 1, since a weekday enters the map only with a day.
    const auto meanOf = [](int64_t weekday, const Window& list) {
        return WeekdayMean{weekday,
                           static_cast<double>(shopRevenueOf(list)) / static_cast<double>(list.size())};
    };
    // A weekday without records is skipped rather than given a mean of 0, which would otherwise
    // make it the weakest.
    for (int64_t weekday : shopWeekOrder) {
        const auto found = byWeekday.find(weekday);
        if (found != byWeekday.end()) means.push_back(meanOf(weekday, found->second));
    }
    for (const auto& [weekday, list] : byWeekday) {
        if (weekday < 1 || weekday > 7) means.push_back(meanOf(weekday, list));
    }
    return means;
}

// Plain digits without grouping: 1200 gives "1200".
std::string shopCount(int64_t count) {
    return std::to_string(count);
}

} // namespace

// Copies the days, unlike a Window, so the result does not depend on the input's lifetime.
std::map<std::string, std::vector<ShopDay>> daysByMonth(const std::vector<ShopDay>& days) {
    std::map<std::string, std::vector<ShopDay>> byMonth;
    for (const auto& day : days)
        byMonth[std::string(ReportMath::prefix(day.date, 7))].push_back(day);
    return byMonth;
}

std::map<int64_t, std::vector<ShopDay>> daysByWeekday(const std::vector<ShopDay>& days) {
    std::map<int64_t, std::vector<ShopDay>> byWeekday;
    for (const auto& day : days)
        byWeekday[day.weekday].push_back(day);
    return byWeekday;
}

// A missing previous count and a previous count of 0 read differently: the first prints the note,
// while 12 against 0 prints "이전 0, +0.0%".
std::string itemLine(const ItemSales& sales) {
    const std::string line = sales.item.name + ": " + shopCount(sales.current) + "잔/개 (";
    if (!sales.previous) return line + std::string(shopNoPrevious) + ")";
    return line + "이전 " + shopCount(*sales.previous) + ", " +
           changeText(static_cast<double>(sales.current), static_cast<double>(*sales.previous)) + ")";
}

// Only weekly is told apart here; daily takes the monthly path and the monthly title.
ReportData build(const ShopData& data, ReportPeriod period) {
    const bool weekly = period == ReportPeriod::weekly;
    Window days;
    for (const auto& day : data.days)
        days.push_back(&day);
    // Every window is taken by date, whatever the order of the file: the week is the latest day and the six
    // before it, the month the latest day's; each is compared with the same span before it.
    days = ReportMath::inDateOrder(std::move(days));
    const std::string latest = days.empty() ? std::string() : days.back()->date;
    Window current;
    Window previous;
    // Weekly there is always a week before; monthly the calendar month before may be missing from the file.
    bool compared = true;
    if (weekly) {
        // One cut ends the previous week and starts the current one, so no day counts twice: with
        // the 15th as latest day, the current week is the 9th to the 15th and the previous one the
        // 2nd to the 8th.
        const std::string weekCut = ReportMath::daysBefore(latest, 7);
        current = shopBetween(days, weekCut, latest);
        previous = shopBetween(days, ReportMath::daysBefore(latest, 14), weekCut);
    } else if (!days.empty()) {
        // The latest month is taken as far as the file goes but set against all recorded days of
        // the month before. One day in that earlier month is enough for a comparison.
        const std::string month = ReportMath::prefix(latest, 7);
        current = shopMonth(days, month);
        const auto monthBefore = ReportMath::monthBefore(month);
        if (monthBefore) previous = shopMonth(days, *monthBefore);
        compared = !previous.empty();
    }

    const int64_t revenue = shopRevenueOf(current);
    const int64_t previousRevenue = shopRevenueOf(previous);
    int64_t customers = 0;
    for (const ShopDay* day : current)
        customers = ReportMath::add(customers, day->customers);

    const auto currentUnits = shopUnits(current);
    const auto previousUnits = shopUnits(previous);
    std::vector<ItemSales> sales;
    int64_t costOfGoods = 0;
    for (const auto& item : data.items) {
        const int64_t units = shopUnitsOf(currentUnits, item.id);
        sales.push_back(
            {item, units,
             compared ? std::optional<int64_t>(shopUnitsOf(previousUnits, item.id)) : std::nullopt});
        // Summed over the whole menu, before the ranking is cut to eight. An item costing 500 with
        // 320 units adds 160,000.
        costOfGoods = ReportMath::add(costOfGoods, ReportMath::multiply(item.cost, units));
    }
    // Stable, so equal quantities keep the menu's order.
    std::stable_sort(sales.begin(), sales.end(), [](const ItemSales& left, const ItemSales& right) {
        return left.current > right.current;
    });
    // Must follow the sort, so that the best sellers remain. The menu chart and the item facts
    // both show this shortened list.
    if (sales.size() > 8) sales.resize(8);

    int64_t fixed = 0;
    for (const auto& [name, amount] : data.monthlyFixed)
        fixed = ReportMath::add(fixed, amount);
    // A month counts as four weeks.
    const int64_t fixedShare = weekly ? fixed / 4 : fixed;
    // Subtracts as doubles, because saturated sums could overflow in 64-bit integers. Weekly,
    // revenue of 5,000,000 with goods at 1,600,000 and monthly fixed costs of 2,400,000 leaves
    // 5,000,000 - 1,600,000 - 600,000 = 2,800,000.
    const double remaining =
        static_cast<double>(revenue) - static_cast<double>(costOfGoods) - static_cast<double>(fixedShare);

    const auto means = shopWeekdayMeans(days);
    // The strict comparison lets the earlier weekday win a tie, Monday before Tuesday. The pointer
    // refers into `means`, which must not change while it is used.
    const WeekdayMean* weakest = nullptr;
    for (const auto& mean : means) {
        if (!weakest || mean.revenue < weakest->revenue) weakest = &mean;
    }

    const auto revenueValue = static_cast<double>(revenue);
    const auto previousValue = static_cast<double>(previousRevenue);
    const std::string change = changeText(revenueValue, previousValue);

    ReportData report;
    report.title = data.shop + " " + (weekly ? "주간" : "월간") + " 매출 리포트";
    // The trend of the money left shows its sign, not a change, and exactly 0 counts as up.
    report.kpis = {
        compared ? KPI{"매출", money(revenue), change, changeTrend(revenueValue, previousValue), true}
                 : KPI{"매출", money(revenue), std::nullopt, KPI::Trend::flat, true},
        {"남는 돈", money(remaining), std::nullopt, remaining < 0 ? KPI::Trend::down : KPI::Trend::up, true},
        sales.empty() ? KPI{"1위 메뉴", "없음", std::nullopt, KPI::Trend::flat, true}
                      : KPI{"1위 메뉴", sales.front().item.name, shopCount(sales.front().current) + "개",
                            KPI::Trend::flat, true},
    };

    ChartSpec menuChart{"메뉴별 판매량", ChartSpec::Kind::bar, {}, {}, "개", false};
    // This reference stays valid when the second series is added below, since inserting into a
    // std::map moves no element.
    auto& now = menuChart.series["이번"];
    for (const auto& line : sales) {
        menuChart.labels.push_back(line.item.name);
        now.push_back(static_cast<double>(line.current));
    }
    // Without a comparison the series is left out altogether, so the chart shows no misleading
    // zeros.
    if (compared) {
        auto& before = menuChart.series["이전"];
        for (const auto& line : sales)
            before.push_back(static_cast<double>(line.previous.value_or(0)));
    }
    ChartSpec weekdayChart{"요일별 평균 매출 (최근 8주, 만원)", ChartSpec::Kind::bar, {}, {}, "만원", false};
    auto& averages = weekdayChart.series["평균"];
    for (const auto& mean : means) {
        // Skips label and value together, which keeps one value per label; a number outside 1 … 7
        // has no letter to show.
        if (mean.weekday < 1 || mean.weekday > 7) continue;
        weekdayChart.labels.push_back(std::string(ReportMath::weekdayName(mean.weekday)));
        // Won to units of 10,000 won, as the chart's title states: 461,100 becomes 46.11.
        averages.push_back(mean.revenue / 10000.0);
    }
    report.charts = {std::move(menuChart), std::move(weekdayChart)};

    // These are the first and last recorded days, not the window's bounds: a week from the 9th
    // with no record that day starts at the 10th or later.
    const std::string firstDate = current.empty() ? std::string() : current.front()->date;
    const std::string lastDate = current.empty() ? std::string() : current.back()->date;
    report.facts = {
        "기간: " + firstDate + " ~ " + lastDate,
        "매출: " + money(revenue) + " (" +
            (compared ? "이전 같은 기간 " + money(previousRevenue) + ", " + change
                      : std::string(shopNoPrevious)) +
            ")",
        "손님(추정 아님, 영수증 기준): " + quarn::Format::grouped(customers) + "명",
        "원가: " + money(costOfGoods) + " · 고정비(기간 몫): " + money(fixedShare),
        "남는 돈(매출-원가-고정비): " + money(remaining),
        weakest ? "가장 약한 요일(최근 8주 평균): " + std::string(ReportMath::weekdayName(weakest->weekday)) +
                      "요일 " + money(weakest->revenue)
                : std::string("가장 약한 요일(최근 8주 평균): 없음"),
    };
    for (const auto& line : sales)
        report.facts.push_back(itemLine(line));
    return report;
}

// Items are checked before days, because each day's sales are looked up among the item ids claimed
// here.
std::vector<std::string> problems(const ShopData& data) {
    using RecordShape::element;
    using RecordShape::quotedValue;
    RecordShape::Problems found;
    found.seen("shop", data.shop);
    RecordShape::Keys items("items", "메뉴");
    found.holds("items", data.items.size());
    for (size_t index = 0; index < data.items.size(); ++index) {
        const ShopItem& item = data.items[index];
        const std::string record = element("items", index);
        // Only an id that passes `seen` is claimed; the fixed costs below follow the same rule.
        if (found.seen(record + ".id", item.id, item.name))
            items.claim(found, record + ".id " + quotedValue(item.id), item.id, index, item.name);
        found.seen(record + ".name", item.name);
        found.integers<ShopItem>(record, item, shopItemFields, item.name);
    }

    // Sales off the menu (a gift card, a catering order) may make a day's revenue differ from its units
    // times their prices, so the two are not compared.
    if (found.holds("days", data.days.size())) {
        // Counts distinct months only; they need not be adjacent, so a missing month before the
        // latest is left for `build` to handle.
        const auto byMonth = daysByMonth(data.days);
        if (byMonth.size() == 1)
            found.add("days", "판매 기록이 " + byMonth.begin()->first + " 한 달뿐이라 전월과 비교할 수 없다");
    }
    RecordShape::Keys dates("days", "날짜");
    for (size_t index = 0; index < data.days.size(); ++index) {
        const ShopDay& day = data.days[index];
        const std::string record = element("days", index);
        RecordShape::datedDay(found, dates, record, index, day.date, day.weekday);
        // Made anew for each day: an item may sell on many days but be listed once in each,
        // whereas `dates` spans the whole file.
        RecordShape::Keys sold(record + ".qty", "메뉴");
        for (const auto& [id, units] : day.qty) {
            const std::string where = RecordShape::member(record + ".qty", id);
            // An unlisted id is reported without being claimed, and its count is still checked
            // below.
            if (!items.contains(id)) {
                found.add(where, "items에 없는 메뉴다", day.date);
            } else {
                sold.claimMember(found, id, day.date);
            }
            found.integer(where, units, RecordShape::count, day.date);
        }
        found.integers<ShopDay>(record, day, shopDayFields, day.date);
    }

    found.holds("monthlyFixed", data.monthlyFixed.size());
    RecordShape::Keys costs("monthlyFixed", "고정비");
    for (const auto& [name, amount] : data.monthlyFixed) {
        if (found.seen("monthlyFixed", name)) costs.claimMember(found, name);
        found.integer(RecordShape::member("monthlyFixed", name), amount, RecordShape::amount, {});
    }
    return found.lines();
}

ShopData read(const std::filesystem::path& file) {
    return RecordFile::read<ShopData>(file, shopFile, problems);
}

} // namespace vel::ShopReport
