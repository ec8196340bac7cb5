#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Run/AppPaths.h"

namespace vel {

namespace SampleFiles {
// Generated business data of a year runs to a few megabytes; far more is not a sample file.
inline constexpr size_t maxBytes = 64 * 1024 * 1024;
inline constexpr size_t maxDepth = 64;

// samples/(safe set id)/(file)
inline std::filesystem::path location(std::string_view set, std::string_view file) {
    return AppPaths::samples() / AppPaths::safeName(set) / AppPaths::plainFileName(file);
}
} // namespace SampleFiles

// Where a sample file of the set is; when nothing is there the presenter is told to prepare the set.
inline std::filesystem::path existingSample(std::string_view set, std::string_view file) {
    std::filesystem::path url = SampleFiles::location(set, file);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(url, error))) {
        throw quarn::QuarnError("샘플 " + std::string(set) + "/" + std::string(file) +
                                "이 없다 — 먼저 준비하세요");
    }
    return url;
}

// A sample file that the generators wrote, decoded into `T` with its JSON coding. Nothing is cached. When
// nothing is at the path the presenter is told to prepare the set; a file that is there but cannot be read
// fails with the read error, one that cannot be decoded with a QuarnError naming the file and the record.
//   auto ledger = loadSample<LedgerData>("clinic-2026", "ledger.json");
template <typename T> T loadSample(std::string_view set, std::string_view file) {
    const std::filesystem::path url = existingSample(set, file);
    const std::string text = quarn::readRegularFile(url, SampleFiles::maxBytes);
    // A broken record is named with its file: "…/samples/set/ledger.json: bank[3].amount: …".
    try {
        return quarn::JSONFields::parseDocument(text, SampleFiles::maxDepth).template get<T>();
    } catch (const quarn::JSONFields::FieldError& error) {
        throw quarn::QuarnError(error.inFile(url));
    } catch (const nlohmann::json::exception& error) {
        throw quarn::QuarnError(
            quarn::JSONFields::FieldError("", quarn::JSONFields::describe(error)).inFile(url));
    }
}

} // namespace vel
