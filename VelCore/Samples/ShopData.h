#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Samples/SeededRandom.h"

namespace vel {

// One item of the café's menu, known by `id`.
struct ShopItem {
    std::string id{};
    std::string name{};
    // "커피", "음료" or "베이커리".
    std::string category{};
    // Won.
    int64_t price = 0;
    int64_t cost = 0;

    bool operator==(const ShopItem&) const = default;
};

struct ShopDay {
    std::string date{};
    // 1 = Sunday … 7 = Saturday.
    int64_t weekday = 0;
    // Units sold by item id; every menu item is present, also with 0.
    std::map<std::string, int64_t> qty{};
    int64_t customers = 0;
    // Won.
    int64_t revenue = 0;

    bool operator==(const ShopDay&) const = default;
};

// Three months (2026-07 … 2026-09) of daily sales of the café "카페 온도", with planted patterns.
struct ShopData {
    static constexpr std::string_view fileName = "shop.json";

    std::string shop{};
    std::vector<ShopItem> items{};
    std::vector<ShopDay> days{};
    // Won per month, by cost name.
    std::map<std::string, int64_t> monthlyFixed{};
    std::vector<std::string> planted{};

    bool operator==(const ShopData&) const = default;

    // Two unit draws per item and day, in day and then menu order.
    static ShopData generate(SeededRandom& rng);
    // A day's customers from its units sold: units ÷ 1.45, cut to a whole number.
    static int64_t customersFor(int64_t units);
};

void to_json(nlohmann::json& json, const ShopItem& item);
void from_json(const nlohmann::json& json, ShopItem& item);
void to_json(nlohmann::json& json, const ShopDay& day);
void from_json(const nlohmann::json& json, ShopDay& day);
void to_json(nlohmann::json& json, const ShopData& data);
void from_json(const nlohmann::json& json, ShopData& data);

} // namespace vel
