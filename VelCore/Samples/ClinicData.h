#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Samples/SeededRandom.h"

namespace vel {

// One calendar day of the sample dental clinic. On a closed day every figure after `open` is 0.
struct ClinicDay {
    std::string date{};
    // 1 = Sunday … 7 = Saturday.
    int64_t weekday = 0;
    bool open = false;
    int64_t booked = 0;
    int64_t visits = 0;
    int64_t newPatients = 0;
    int64_t noShows = 0;
    // Won, as every amount below.
    int64_t insurance = 0;
    int64_t nonInsurance = 0;
    int64_t implants = 0;
    int64_t scalings = 0;
    int64_t rootCanals = 0;
    int64_t orthos = 0;
    int64_t card = 0;
    int64_t cash = 0;
    int64_t transfer = 0;
    int64_t materials = 0;
    int64_t lab = 0;

    bool operator==(const ClinicDay&) const = default;
};

// The fixed costs of one month, in won.
struct ClinicMonthCost {
    std::string month{};
    int64_t salaries = 0;
    int64_t rent = 0;
    int64_t lease = 0;
    int64_t utilities = 0;
    int64_t marketing = 0;
    int64_t other = 0;

    int64_t total() const { return salaries + rent + lease + utilities + marketing + other; }
    bool operator==(const ClinicMonthCost&) const = default;
};

// Thirteen months (2025-09 … 2026-09) of daily figures and monthly costs of the clinic "rarir", with five
// planted changes described in `planted`.
struct ClinicData {
    static constexpr std::string_view fileName = "clinic.json";

    std::string org{};
    std::vector<ClinicDay> days{};
    std::vector<ClinicMonthCost> costs{};
    std::vector<std::string> planted{};

    bool operator==(const ClinicData&) const = default;

    // Draws from `rng` in a fixed order; reads nothing.
    static ClinicData generate(SeededRandom& rng);
};

// The days the clinic closes besides Sundays; the attendance and ledger data close on them too.
const std::set<std::string>& clinicHolidays();

// Every key is required; keys that are no field are ignored.
void to_json(nlohmann::json& json, const ClinicDay& day);
void from_json(const nlohmann::json& json, ClinicDay& day);
void to_json(nlohmann::json& json, const ClinicMonthCost& cost);
void from_json(const nlohmann::json& json, ClinicMonthCost& cost);
void to_json(nlohmann::json& json, const ClinicData& data);
void from_json(const nlohmann::json& json, ClinicData& data);

} // namespace vel
