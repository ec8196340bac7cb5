#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Samples/SeededRandom.h"

namespace vel {

// One student of the academy, known by `id` ("st1" … "st120").
struct Student {
    std::string id{};
    std::string name{};
    std::string className{};
    // Won per month, set by the class.
    int64_t fee = 0;

    bool operator==(const Student&) const = default;
};

struct AcademyMonth {
    // "yyyy-MM".
    std::string month{};
    // By student id: 0 … 1 with at most three decimals.
    std::map<std::string, double> attendance{};
    // Ids of the students who paid, in student order.
    std::vector<std::string> paid{};
    // By student id: 20 … 100.
    std::map<std::string, int64_t> score{};

    bool operator==(const AcademyMonth&) const = default;
};

// Six months (2026-04 … 2026-09) of the mathematics academy "한빛수학학원", with planted patterns.
struct AcademyData {
    static constexpr std::string_view fileName = "academy.json";

    std::string name{};
    std::vector<std::string> classes{};
    std::vector<Student> students{};
    std::vector<AcademyMonth> months{};
    std::map<std::string, int64_t> monthlyFixed{};
    std::vector<std::string> planted{};

    bool operator==(const AcademyData&) const = default;

    static AcademyData generate(SeededRandom& rng);
};

void to_json(nlohmann::json& json, const Student& student);
void from_json(const nlohmann::json& json, Student& student);
void to_json(nlohmann::json& json, const AcademyMonth& month);
void from_json(const nlohmann::json& json, AcademyMonth& month);
void to_json(nlohmann::json& json, const AcademyData& data);
void from_json(const nlohmann::json& json, AcademyData& data);

} // namespace vel
