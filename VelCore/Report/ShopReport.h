#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VelCore/Report/ReportData.h"
#include "VelCore/Samples/ShopData.h"

namespace vel {

// The café's sales report: the seven calendar days up to the latest day against the seven before them, or
// (daily and monthly alike) the latest day's month against the calendar month before it, with the menu
// ranking and the weakest weekday of the eight weeks up to the latest day. Windows are taken by date,
// whatever the order of the days in the file; without the month before, the monthly report says "전월 자료
// 없음" and compares nothing. `build` is pure: any thread, throws nothing.
namespace ShopReport {

// One menu item's units sold in the current and the previous window; nothing for a previous window the file
// lacks.
struct ItemSales {
    ShopItem item{};
    int64_t current = 0;
    std::optional<int64_t> previous = 0;

    bool operator==(const ItemSales&) const = default;
};

ReportData build(const ShopData& data, ReportPeriod period);

// Month key ("yyyy-MM") → its days, each list in input order.
std::map<std::string, std::vector<ShopDay>> daysByMonth(const std::vector<ShopDay>& days);
// Weekday number → its days, each list in input order.
std::map<int64_t, std::vector<ShopDay>> daysByWeekday(const std::vector<ShopDay>& days);
// "아이스 아메리카노: 320잔/개 (이전 300, +6.7%)", or "… (전월 자료 없음)".
std::string itemLine(const ItemSales& sales);

// What breaks the file's shape: `shop` seen as written; `items` not empty, each id once and seen as written,
// its name seen as written, price and cost within the amount bound; `days` not empty and of at least two
// months, each a real date once, its weekday the date's, units only of listed items (each once) and within
// the count bound, customers and revenue within theirs; `monthlyFixed` not empty, each name once and seen as
// written, amounts within the bound. Ids and names are compared as people read them (RecordShape::keyOf). A
// day's revenue may differ from its units times their prices (other sales). The first problem, naming the
// record ("items[3].id 'latte': …"), with "(외 N건)" for the rest; empty when none.
std::vector<std::string> problems(const ShopData& data);

// "shop.json" as its shape allows (RecordFile::read): only declared members, each once, and no problem.
// Throws QuarnError naming the file and the record.
ShopData read(const std::filesystem::path& file);

} // namespace ShopReport

} // namespace vel
