// The dispatch of data sets to their generators: the one place where generators are looked up by name and
// their values written.
#include <nlohmann/json.hpp>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Samples/AcademyData.h"
#include "VelCore/Samples/AttendanceData.h"
#include "VelCore/Samples/ClinicData.h"
#include "VelCore/Samples/LedgerData.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Samples/SampleJSON.h"
#include "VelCore/Samples/ScheduleData.h"
#include "VelCore/Samples/SeededRandom.h"
#include "VelCore/Samples/ShopData.h"
#include "VelCore/Samples/WeeklyData.h"

namespace vel {

namespace {

// The generator's value as JSON; absent for a name that is not in the table. Names are compared exactly.
std::optional<nlohmann::json> generatedValue(const std::string& generator, SeededRandom& rng) {
    if (generator == "clinic") return ClinicData::generate(rng);
    if (generator == "schedule") return ScheduleData::generate(rng);
    if (generator == "attendance") return AttendanceData::generate(rng);
    if (generator == "ledger") return LedgerData::generate(rng);
    if (generator == "shop") return ShopData::generate(rng);
    if (generator == "academy") return AcademyData::generate(rng);
    if (generator == "weekly") return WeeklyData::sample();
    return std::nullopt;
}

} // namespace

std::vector<SampleManifest::Item> SampleFactory::makeData(const std::string& generator,
                                                          const std::string& label,
                                                          const std::filesystem::path& folder) {
    // Seeded first on every call, also for a name that then proves unknown.
    SeededRandom rng(label);
    const auto value = generatedValue(generator, rng);
    if (!value) throw quarn::QuarnError("모르는 데이터 생성기: " + generator);
    const std::string file = generator + ".json";
    SampleJSON::writeFile(folder / file, SampleJSON::dataText(*value));
    return {SampleManifest::Item{generator, generator, file, std::nullopt, std::nullopt}};
}

} // namespace vel
