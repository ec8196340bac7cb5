/*
 * Holds the parts of a scan set that need no drawing: its column tables, the plan of page levels,
 * row keys, page file names, hashes and the JSON form of "scans.json". Loading reads the file
 * under a size limit, parses it under a depth limit and lets the from_json functions fill the set
 * from the outside in, down to pages, rows and levels. Each to_json writes the same keys its
 * from_json requires, so the two must change together. The only state kept between calls is the
 * column tables, each built on first use.
 */
#include "VelCore/Samples/ScanSet.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"

namespace vel {

namespace fields = quarn::JSONFields;
using quarn::FieldSpec;

namespace {

// "scans.json" nests five levels (set, pages, page, rows, row values); the margin allows for values that
// are themselves arrays or objects.
constexpr size_t scanFileMaxDepth = 32;

FieldSpec scanColumn(std::string name, std::string title, FieldSpec::FieldType type,
                     std::optional<std::string> description = std::nullopt) {
    return FieldSpec{std::move(name), std::move(title), type, std::move(description)};
}

// Mixes one more value into a running hash. The result depends on the order of the calls, so the
// same rows in another order generally hash differently. The arithmetic is unsigned, so overflow
// simply wraps.
size_t scanHashCombined(size_t seed, size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Reads a required array of strings; an empty array gives an empty list. The outer fields::at
// marks the key and the inner one the element, so an error can point to the exact entry.
std::vector<std::string> requiredScanStrings(const nlohmann::json& json, const char* key) {
    return fields::at(key, [&] {
        const auto& list = json.at(key);
        if (!list.is_array()) throw fields::wrongType("array", list);
        std::vector<std::string> texts;
        for (size_t index = 0; index < list.size(); ++index) {
            texts.push_back(fields::at(fields::elementSegment(index), [&] {
                if (!list[index].is_string()) throw fields::wrongType("string", list[index]);
                return list[index].get<std::string>();
            }));
        }
        return texts;
    });
}

} // namespace

// Covers the same members that the defaulted comparison looks at, with the rows in order. A member
// left out of the comparison must stay out of here too, or equal pages could hash differently.
size_t ScanSet::Page::hash() const {
    size_t seed = std::hash<std::string>()(file);
    seed = scanHashCombined(seed, static_cast<size_t>(level));
    seed = scanHashCombined(seed, std::hash<std::string>()(title));
    for (const auto& row : rows)
        seed = scanHashCombined(seed, row.hash());
    return seed;
}

size_t ScanSet::Mismatch::hash() const {
    size_t seed = std::hash<std::string>()(key);
    seed = scanHashCombined(seed, std::hash<std::string>()(kind));
    return scanHashCombined(seed, std::hash<std::string>()(note));
}

// claimKey reads "date", "code", "claim" and "name" from rows by these names, so renaming a column
// here means changing it there as well.
const std::vector<FieldSpec>& ScanSet::insuranceColumns() {
    using Type = FieldSpec::FieldType;
    static const std::vector<FieldSpec> columns{
        scanColumn("name", "수진자", Type::text),
        scanColumn("date", "진료일", Type::text, "YYYY-MM-DD"),
        scanColumn("code", "청구코드", Type::text),
        scanColumn("claim", "청구금액", Type::integer),
        scanColumn("paid", "지급금액", Type::integer),
        scanColumn("reason", "조정사유", Type::text, "없으면 빈 문자열"),
    };
    return columns;
}

// taxInvoiceKey depends on the names "supplier", "date" and "total".
const std::vector<FieldSpec>& ScanSet::taxInvoiceColumns() {
    using Type = FieldSpec::FieldType;
    static const std::vector<FieldSpec> columns{
        scanColumn("supplier", "공급자", Type::text),
        scanColumn("bizno", "등록번호", Type::text),
        scanColumn("date", "작성일자", Type::text, "YYYY-MM-DD"),
        scanColumn("item", "품목", Type::text),
        scanColumn("supply", "공급가액", Type::integer),
        scanColumn("tax", "세액", Type::integer),
        scanColumn("total", "합계", Type::integer),
    };
    return columns;
}

// receiptKey depends on the names "merchant", "date" and "amount".
const std::vector<FieldSpec>& ScanSet::receiptColumns() {
    using Type = FieldSpec::FieldType;
    static const std::vector<FieldSpec> columns{
        scanColumn("merchant", "가맹점", Type::text, "상호. 문서 제목('영수증', '카드 매출 전표')이 아니다"),
        scanColumn("date", "거래일", Type::text, "YYYY-MM-DD"),
        scanColumn("time", "시각", Type::text, "HH:mm"),
        scanColumn("amount", "금액", Type::integer),
        scanColumn("card", "카드 끝 4자리", Type::text),
        scanColumn("approval", "승인번호", Type::text),
    };
    return columns;
}

std::vector<ScanLevel> ScanSet::levels(size_t count, SeededRandom& rng) {
    std::vector<ScanLevel> planned;
    planned.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        // The index starts at 0, so for seven pages those at 2 and 5 are blurry and the other five
        // take one draw each. Adding or dropping a draw here would shift every later value from
        // the same generator and so change the set a label produces.
        if (index % 3 == 2)
            planned.push_back(ScanLevel::blurry);
        else
            planned.push_back(rng.chance(0.5) ? ScanLevel::mild : ScanLevel::clean);
    }
    return planned;
}

// The date always comes from the column "date"; only the name and amount columns vary. The amount
// is written as plain digits without grouping, so keys match only when the amounts are equal.
std::string ScanSet::rowKey(const DocRow& row, std::string_view name, std::string_view amount) {
    return row.text(name) + "|" + row.text("date") + "|" + std::to_string(row.intValue(amount));
}

std::string ScanSet::taxInvoiceKey(const DocRow& row) {
    return rowKey(row, "supplier", "total");
}

std::string ScanSet::receiptKey(const DocRow& row) {
    return rowKey(row, "merchant", "amount");
}

std::string ScanSet::pageFileName(std::string_view stem, int64_t number) {
    char digits[24];
    // Pads to at least two digits and never cuts: 7 gives "07" and 100 gives "100". The buffer
    // holds any 64-bit number, which needs at most 20 characters with its sign, plus the
    // terminator.
    std::snprintf(digits, sizeof digits, "%02lld", static_cast<long long>(number));
    return std::string(stem) + "-" + digits + ".jpg";
}

// Unlike rowKey it includes the claim code and puts the name last, so keys from the two functions
// never stand in for each other.
std::string ScanSet::claimKey(const DocRow& row) {
    return row.text("date") + "|" + row.text("code") + "|" + std::to_string(row.intValue("claim")) + "|" +
           row.text("name");
}

ScanSet ScanSet::load(const std::filesystem::path& file) {
    // Outside the try block, so an error from reading the file passes through as it is, while
    // those from parsing and conversion are rewritten below.
    const std::string text = quarn::readRegularFile(file, maxFileBytes);
    try {
        return fields::parseDocument(text, scanFileMaxDepth).get<ScanSet>();
    } catch (const fields::FieldError& error) {
        // Field errors and the JSON library's own exceptions both leave as QuarnError with the
        // file named, so callers need not know either type.
        throw quarn::QuarnError(error.inFile(file));
    } catch (const nlohmann::json::exception& error) {
        throw quarn::QuarnError(file.string() + ": " + fields::describe(error));
    }
}

void to_json(nlohmann::json& json, const ScanSet::Page& page) {
    json = {{"file", page.file}, {"level", page.level}, {"title", page.title}, {"rows", page.rows}};
}

// Members are filled one after another, so an exception can leave the page partly read. load
// converts into a fresh set, so its callers never see such a half-filled one.
void from_json(const nlohmann::json& json, ScanSet::Page& page) {
    fields::requireObject(json);
    page.file = fields::requiredString(json, "file");
    page.level = fields::required<ScanLevel>(json, "level");
    page.title = fields::requiredString(json, "title");
    page.rows = fields::requiredList<DocRow>(json, "rows");
}

void to_json(nlohmann::json& json, const ScanSet::Mismatch& mismatch) {
    json = {{"key", mismatch.key}, {"kind", mismatch.kind}, {"note", mismatch.note}};
}

// All three are taken as free text; the kind is not compared with a list of known kinds.
void from_json(const nlohmann::json& json, ScanSet::Mismatch& mismatch) {
    fields::requireObject(json);
    mismatch.key = fields::requiredString(json, "key");
    mismatch.kind = fields::requiredString(json, "kind");
    mismatch.note = fields::requiredString(json, "note");
}

// The member templateName is stored under the key "template"; the other keys match their member
// names.
void to_json(nlohmann::json& json, const ScanSet& set) {
    json = {{"template", set.templateName}, {"columns", set.columns}, {"keyFields", set.keyFields},
            {"pages", set.pages},           {"records", set.records}, {"mismatches", set.mismatches}};
}

void from_json(const nlohmann::json& json, ScanSet& set) {
    fields::requireObject(json);
    set.templateName = fields::requiredString(json, "template");
    set.columns = fields::requiredList<FieldSpec>(json, "columns", "name");
    // Plain strings need the local helper, while the lists around it hold types with their own
    // JSON conversion.
    set.keyFields = requiredScanStrings(json, "keyFields");
    set.pages = fields::requiredList<ScanSet::Page>(json, "pages", "file");
    set.records = fields::requiredList<DocRow>(json, "records");
    set.mismatches = fields::requiredList<ScanSet::Mismatch>(json, "mismatches", "key");
}

} // namespace vel
