/*
 * Simulates three months of café sales and converts them to and from JSON. For each day and menu
 * row a mean demand is looked up, scaled by weekday and passed to one Gaussian draw; the rounded
 * quantities add up to the day's revenue and units, and the units give the customers. Menu order
 * within day order is the order of the draws, so moving, adding or removing a row changes the
 * quantities that follow. The planted texts describe patterns that these demand figures and
 * factors produce, so both have to change together.
 */
#include "VelCore/Samples/ShopData.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/SampleJSON.h"

namespace vel {

namespace fields = quarn::JSONFields;

namespace {

// Pairs the item, which is copied into the data, with demand figures that serve the simulation
// alone.
struct MenuRow {
    ShopItem item;
    // Mean units on an ordinary weekday, before the weekday factors.
    double baseDemand;
    // Replaces baseDemand on September days. It differs for two iced drinks, "iame" falling from
    // 68 to 41 and "ade" from 15 to 8.
    double septemberDemand;
};

// The table is built on the first call and then shared, so the returned reference stays valid for
// the rest of the program.
const std::vector<MenuRow>& menuRows() {
    static const std::vector<MenuRow> rows{
        {{"ame", "아메리카노", "커피", 4500, 900}, 34, 34},
        {{"iame", "아이스 아메리카노", "커피", 4800, 950}, 68, 41},
        {{"latte", "카페 라떼", "커피", 5300, 1400}, 26, 26},
        {{"vlatte", "바닐라 라떼", "커피", 5800, 1600}, 14, 14},
        // Launched on 2026-08-15; its demand is worked out per day.
        {{"matcha", "말차 라떼", "음료", 6200, 1900}, 0, 0},
        {{"sberry", "딸기 라떼", "음료", 6500, 2100}, 9, 9},
        {{"ade", "자몽 에이드", "음료", 6000, 1700}, 15, 8},
        {{"tea", "얼그레이 티", "음료", 4800, 700}, 7, 7},
        {{"scone", "버터 스콘", "베이커리", 3800, 1200}, 15, 15},
        {{"cake", "바스크 치즈케이크", "베이커리", 6800, 2400}, 9, 9},
        {{"salt", "소금빵", "베이커리", 3500, 1000}, 24, 24},
        {{"sand", "햄치즈 샌드위치", "베이커리", 7500, 3100}, 11, 11},
    };
    return rows;
}

constexpr std::string_view matchaLaunch = "2026-08-15";

double shopDemand(const MenuRow& row, const std::string& date, KoreanCalendar::Day day, bool september) {
    if (row.item.id != "matcha") return september ? row.septemberDemand : row.baseDemand;
    // Dates written as zero-padded year, month and day sort as text in calendar order, so no
    // parsing is needed.
    if (date < matchaLaunch) return 0;
    const auto sinceLaunch = (day - *KoreanCalendar::date(matchaLaunch)).count();
    // Demand grows by 0.35 units a day: 22 on the launch day, and 22 + 0.35 × 46 = 38.1 on
    // 2026-09-30.
    return 22 + 0.35 * static_cast<double>(sinceLaunch);
}

} // namespace

ShopData ShopData::generate(SeededRandom& rng) {
    ShopData data;
    data.shop = "카페 온도";
    for (const auto& row : menuRows())
        data.items.push_back(row.item);

    for (const auto calendarDay : KoreanCalendar::days("2026-07-01", "2026-09-30")) {
        ShopDay day;
        day.date = KoreanCalendar::string(calendarDay);
        day.weekday = KoreanCalendar::weekday(calendarDay);
        const bool september = day.date.starts_with("2026-09");
        const bool weekend = day.weekday == 1 || day.weekday == 7;
        int64_t units = 0;
        for (const auto& row : menuRows()) {
            double mean = shopDemand(row, day.date, calendarDay, september);
            // The weekend and Monday factors never meet on one day. Salt bread with a base of 24
            // has a mean of 34.8 on a Saturday and 18.72 on a Monday.
            if (weekend) mean = mean * (row.item.category == "베이커리" ? 1.45 : 1.3);
            if (day.weekday == 2) mean = mean * 0.78;
            // The floor keeps slow items varying: tea with a mean of 7 would get 1.12 and gets
            // 1.5. It also gives matcha a spread before its launch, when its mean is 0, so a
            // positive draw is possible there and has to be zeroed below.
            const double sd = std::max(mean * 0.16, 1.5);
            const double drawn = rng.gaussian(mean, sd);
            // With a small mean the Gaussian can fall below zero, which is no number of units
            // sold.
            int64_t quantity = std::max<int64_t>(0, static_cast<int64_t>(std::round(drawn)));
            // Not on the menu yet: the draws are taken all the same.
            if (row.item.id == "matcha" && day.date < matchaLaunch) quantity = 0;
            // Stored even when 0, so that each day lists the whole menu.
            day.qty[row.item.id] = quantity;
            day.revenue += row.item.price * quantity;
            units += quantity;
        }
        // Has to wait for the end of the item loop, when units holds the day's full sum.
        day.customers = customersFor(units);
        data.days.push_back(std::move(day));
    }

    // A std::map sorts by key, so the costs are kept and written in the order of their names, not
    // in the order given here.
    data.monthlyFixed = {
        {"임대료", 3200000}, {"인건비", 6800000}, {"관리비·공과금", 780000}, {"카드수수료·기타", 520000}};
    data.planted = {"8월 15일 출시한 말차 라떼가 꾸준히 늘어남", "9월 들어 아이스 아메리카노가 크게 줄어듦",
                    "월요일 매출이 가장 낮음", "주말은 베이커리가 특히 많이 팔림"};
    return data;
}

// The cast drops the fraction: 100 units give 68.97 and so 68 customers, and a single unit gives
// 0.
int64_t ShopData::customersFor(int64_t units) {
    return static_cast<int64_t>(static_cast<double>(units) / 1.45);
}

void to_json(nlohmann::json& json, const ShopItem& item) {
    json = {{"id", item.id},
            {"name", item.name},
            {"category", item.category},
            {"price", item.price},
            {"cost", item.cost}};
}

void from_json(const nlohmann::json& json, ShopItem& item) {
    fields::requireObject(json);
    item.id = fields::requiredString(json, "id");
    item.name = fields::requiredString(json, "name");
    item.category = fields::requiredString(json, "category");
    item.price = fields::requiredInt64(json, "price");
    item.cost = fields::requiredInt64(json, "cost");
}

void to_json(nlohmann::json& json, const ShopDay& day) {
    json = {{"date", day.date},
            {"weekday", day.weekday},
            {"qty", day.qty},
            {"customers", day.customers},
            {"revenue", day.revenue}};
}

// Customers and revenue are read as stored, not worked out again from the quantities.
void from_json(const nlohmann::json& json, ShopDay& day) {
    fields::requireObject(json);
    day.date = fields::requiredString(json, "date");
    day.weekday = fields::requiredInt64(json, "weekday");
    day.qty = SampleJSON::requiredIntegerMap(json, "qty");
    day.customers = fields::requiredInt64(json, "customers");
    day.revenue = fields::requiredInt64(json, "revenue");
}

void to_json(nlohmann::json& json, const ShopData& data) {
    json = {{"shop", data.shop},
            {"items", data.items},
            {"days", data.days},
            {"monthlyFixed", data.monthlyFixed},
            {"planted", data.planted}};
}

void from_json(const nlohmann::json& json, ShopData& data) {
    fields::requireObject(json);
    data.shop = fields::requiredString(json, "shop");
    data.items = fields::requiredList<ShopItem>(json, "items", "id");
    data.days = fields::requiredList<ShopDay>(json, "days", "date");
    // Read with the same helper as a day's quantities, since both are maps from a text to a whole
    // number.
    data.monthlyFixed = SampleJSON::requiredIntegerMap(json, "monthlyFixed");
    data.planted = fields::required<std::vector<std::string>>(json, "planted");
}

} // namespace vel
