#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VelCore/Report/ReportData.h"
#include "VelCore/Samples/ShopData.h"

namespace vel {

// The café's sales report: the last seven entries against the seven before them, or (daily and monthly
// alike) the last month against the one before, with the menu ranking and the weakest weekday of the last
// eight weeks. Pure: any thread, throws nothing.
namespace ShopReport {

// One menu item's units sold in the current and the previous window.
struct ItemSales {
    ShopItem item{};
    int64_t current = 0;
    int64_t previous = 0;

    bool operator==(const ItemSales&) const = default;
};

ReportData build(const ShopData& data, ReportPeriod period);

// Month key ("yyyy-MM") → its days, each list in input order.
std::map<std::string, std::vector<ShopDay>> daysByMonth(const std::vector<ShopDay>& days);
// Weekday number → its days, each list in input order.
std::map<int64_t, std::vector<ShopDay>> daysByWeekday(const std::vector<ShopDay>& days);
// "아이스 아메리카노: 320잔/개 (이전 300, +6.7%)".
std::string itemLine(const ItemSales& sales);

// What breaks the file's shape: `items` not empty, each id once, price and cost within the amount bound;
// `days` not empty and of at least two months, each a real date once, its weekday the date's, units only of
// listed items and within the count bound, customers and revenue within theirs; `monthlyFixed` not empty,
// amounts within the bound. A day's revenue may differ from its units times their prices (other sales). The
// first problem, naming the record ("items[3].id 'latte': …"), with "(외 N건)" for the rest; empty when none.
std::vector<std::string> problems(const ShopData& data);

} // namespace ShopReport

} // namespace vel
