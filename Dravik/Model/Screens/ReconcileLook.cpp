/*
 * Turns a reconciliation run into the numbers and strings its screen shows. countsOf reads the
 * run's fields into a Counts, and figures then formats that value alone, so it needs no run of its
 * own. The remaining functions are independent of those two: each builds one title or line from
 * its arguments. No state is kept between calls.
 */
#include "Dravik/Model/Screens/ReconcileLook.h"

#include "QuarnSupport/Format.h"
#include <algorithm>

namespace dravik::ReconcileLook {

namespace {

constexpr const char* noValue = "—";

std::string joinedWithDots(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += " · ";
        text += parts[index];
    }
    return text;
}

} // namespace

Counts countsOf(const vel::ReconcileRun& run) {
    Counts counts;
    const auto pages = run.pages().get();
    counts.pages = static_cast<int>(pages.size());
    for (const auto& page : pages) {
        // A page read again by AI counts as read too, so aiReadPages can't exceed pagesRead. A
        // page with another method still counts in pages, and its rows still count in rowsRead.
        if (page.method == vel::PageRead::Method::vision || page.method == vel::PageRead::Method::ai)
            ++counts.pagesRead;
        if (page.method == vel::PageRead::Method::ai) ++counts.aiReadPages;
        counts.rowsRead += static_cast<int>(page.rows.size());
    }
    const auto matches = run.matches().get();
    // Rows read: the stand-in row of a page that gave none is no row.
    counts.matches = run.readRowCount();
    for (const auto& match : matches) {
        if (match.status.isConfirmed()) ++counts.confirmed;
    }
    // Whatever is not confirmed needs review, so confirmed and review add up to matches: 20
    // matches with 16 confirmed leave 4.
    counts.review = counts.matches - counts.confirmed;
    counts.visionAccuracy = run.visionAccuracy().get();
    counts.finalAccuracy = run.finalAccuracy().get();
    counts.readSeconds = run.readSeconds().get();
    return counts;
}

std::vector<Figure> figures(const Counts& counts) {
    // Guards the division below and decides which row count is shown. With no matches the row
    // figure falls back to rowsRead, while the confirmed share and the review count show the dash
    // instead of a zero.
    const bool matched = counts.matches > 0;
    std::string accuracy = noValue;
    // The final accuracy alone decides whether this figure has a value. If only the first accuracy
    // is missing, it is formatted as 0 and the arrow text still appears.
    if (counts.finalAccuracy) {
        accuracy = "Tesseract " + quarn::Format::percent(counts.visionAccuracy.value_or(0), 0) + " → +AI " +
                   quarn::Format::percent(*counts.finalAccuracy, 0);
    }
    // The order of the entries is the order of the returned figures. The cast to double keeps the
    // share a fraction: 18 of 24 gives 0.75, where integer division would give 0.
    return {
        {"쪽", std::to_string(counts.pagesRead) + "/" + std::to_string(counts.pages), FigureColor::tint},
        {"AI가 다시 읽은 쪽", std::to_string(counts.aiReadPages), FigureColor::tint},
        {"행", std::to_string(matched ? counts.matches : counts.rowsRead), FigureColor::tint},
        {"자동 확정",
         matched ? quarn::Format::percent(static_cast<double>(counts.confirmed) / counts.matches, 0)
                 : noValue,
         FigureColor::green},
        {"확인 필요", matched ? std::to_string(counts.review) : noValue, FigureColor::orange},
        {"금액 정확도", accuracy, FigureColor::tint},
        {"읽기 시간", counts.readSeconds > 0 ? quarn::Format::duration(counts.readSeconds) : noValue,
         FigureColor::tint},
    };
}

// `picked` counts from zero, so 2 gives "3쪽".
std::string pageTitle(int picked, vel::ScanLevel level) {
    return std::to_string(picked + 1) + "쪽 · " + std::string(vel::ScanLevels::label(level));
}

std::string problemText(const std::vector<std::string>& problems) {
    return problems.empty() ? std::string() : "Tesseract 검사: " + problems.front();
}

// The column's declared type picks the format, not the value stored in the row.
std::string cellText(const vel::DocRow& row, const quarn::FieldSpec& column) {
    if (column.type == quarn::FieldSpec::FieldType::integer)
        return quarn::Format::grouped(row.intValue(column.name));
    return row.text(column.name);
}

std::string reviewCardTitle(const vel::MatchRow& match, const std::optional<vel::ScanSet>& scans) {
    std::vector<std::string> values;
    if (scans) {
        // The size check comes with the limit of three, so a set with fewer columns gives a
        // shorter title.
        for (size_t index = 0; index < scans->columns.size() && index < 3; ++index)
            values.push_back(match.row.text(scans->columns[index].name));
    }
    return std::to_string(match.page + 1) + "쪽 · " + joinedWithDots(values);
}

std::string reviewTitle(int review) {
    return "확인 필요 " + std::to_string(review) + "건";
}

std::string orphanTitle(const std::string& recordsTitle, size_t count) {
    return recordsTitle + "에만 있음 " + std::to_string(count) + "건";
}

std::string orphanLine(const vel::DocRow& record, const std::vector<std::string>& keyFields) {
    std::vector<std::string> keys;
    for (const auto& key : keyFields) {
        // Key fields the record lacks are skipped, and a field listed twice is taken once. Every
        // key collected is therefore present in the record, which keeps the at() below from
        // throwing.
        if (record.values.contains(key) && std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    }
    for (const auto& [key, value] : record.values) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    std::vector<std::string> values;
    for (const auto& key : keys) {
        // Each key adds exactly one value, so this stops after four keys. With three key fields
        // present in a six-field record, only one other field is shown.
        if (values.size() == 4) break;
        const auto& value = record.values.at(key);
        // A whole number reads as an amount, 12,300원, as the review cards beside it give theirs; numbers
        // kept as text stay as written.
        if (auto number = value.numberValue();
            number && *number == static_cast<double>(static_cast<int64_t>(*number)))
            values.push_back(quarn::Format::grouped(static_cast<int64_t>(*number)) + "원");
        else
            values.push_back(record.text(key));
    }
    return joinedWithDots(values);
}

std::string notice(int falseConfirmations) {
    return "다른 것은 절대 자동 확정하지 않습니다 · 잘못 확정 " + std::to_string(falseConfirmations) + "건";
}

} // namespace dravik::ReconcileLook
