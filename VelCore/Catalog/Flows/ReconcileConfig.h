#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/RawValue.h"

namespace vel {

// Configuration of the reconciliation flow: scanned documents read on the device and matched
// against the books.
struct ReconcileConfig {
    // The kind of document reconciled.
    enum class Template { insurance, taxInvoice, receipt };

    // The scans sample set whose pages and records are reconciled.
    std::string sampleSet{};
    // Key "template".
    Template documentTemplate{};
    // The name of the documents.
    std::string documentTitle{};
    // The name of the records (the books).
    std::string recordsTitle{};
    // System text of the request that re-reads a page with a vision model.
    std::string instructions{};
};

template <> struct EnumNames<ReconcileConfig::Template> {
    static constexpr std::string_view names[] = {"insurance", "taxInvoice", "receipt"};
};

void to_json(nlohmann::json& json, const ReconcileConfig& value);
void from_json(const nlohmann::json& json, ReconcileConfig& value);

} // namespace vel
