#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Report/RecordShape.h"

// How a calculator's data file is read, by the report run and `dravikctl report calc` alike: one JSON
// document of at most the sample files' size and depth (JSONFields::parseDocument: UTF-8, each member
// written once, in time proportional to the file), whose objects hold only the members their shape
// declares, decoded into the calculator's data and then checked against its shape. Anything else is
// refused naming the file and the first record: "<file>: staff[1].hourlyWage: 두 번 적혀 있다",
// "<file>: days[3].x: 알 수 없는 항목이다", "<file>: punches[183]: … (외 182건)".
namespace vel::RecordFile {

// The file's document with the members `file` declares for its top object. Throws QuarnError.
nlohmann::json document(const std::filesystem::path& file, const RecordShape::Members& members);

// Throws QuarnError "<file>: <first problem>" when `problems` is not empty.
void refuse(const std::filesystem::path& file, const std::vector<std::string>& problems);

// The file decoded into `Data` and checked by `problems` (the calculator's `problems(data)`).
template <typename Data, typename Problems>
Data read(const std::filesystem::path& file, const RecordShape::Members& members, Problems problems) {
    namespace fields = quarn::JSONFields;
    const nlohmann::json value = document(file, members);
    Data data;
    try {
        data = value.get<Data>();
    } catch (const fields::FieldError& error) {
        throw quarn::QuarnError(error.inFile(file));
    } catch (const nlohmann::json::exception& error) {
        throw quarn::QuarnError(fields::FieldError("", fields::describe(error)).inFile(file));
    }
    refuse(file, problems(data));
    return data;
}

} // namespace vel::RecordFile
