#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Engines/FieldSpec.h"
#include "VelCore/Flows/ReconcileFlow.h"
#include "VelCore/Samples/DocRow.h"
#include "VelCore/Samples/ScanSet.h"

namespace dravik {

// The reconciliation screen's texts, worked out from the run's fields without widgets. Any thread.
namespace ReconcileLook {

// What the seven figures are made of.
struct Counts {
    int pages = 0;
    // Pages whose method is not waiting.
    int pagesRead = 0;
    int aiReadPages = 0;
    int matches = 0;
    // Rows of all pages, shown while nothing is matched yet.
    int rowsRead = 0;
    int confirmed = 0;
    int review = 0;
    std::optional<double> visionAccuracy{};
    std::optional<double> finalAccuracy{};
    double readSeconds = 0;
};

enum class FigureColor { tint, green, orange };

struct Figure {
    std::string title;
    std::string value;
    FigureColor color = FigureColor::tint;
    bool operator==(const Figure&) const = default;
};

Counts countsOf(const vel::ReconcileRun& run);
// "쪽", "AI가 다시 읽은 쪽", "행", "자동 확정", "확인 필요", "금액 정확도", "읽기 시간"; "—" while a figure
// has no value.
std::vector<Figure> figures(const Counts& counts);

// "3쪽 · 약간 흐림"
std::string pageTitle(int picked, vel::ScanLevel level);
// "Vision 검사: " and the first problem; empty without problems.
std::string problemText(const std::vector<std::string>& problems);
// A table cell: grouped digits for an integer column (0 when missing), else the text.
std::string cellText(const vel::DocRow& row, const quarn::FieldSpec& column);
// "2쪽 · " and the row's first three column values joined with " · "; nothing after "쪽 · " without a set.
std::string reviewCardTitle(const vel::MatchRow& match, const std::optional<vel::ScanSet>& scans);
// "확인 필요 4건"
std::string reviewTitle(int review);
// "매입 장부에만 있음 2건"
std::string orphanTitle(const std::string& recordsTitle, size_t count);
// The record's values joined with " · ": the given key fields first (the date, amount and merchant a
// record is matched by), then its other keys in ascending order, four values at most; whole numbers as
// amounts in grouped digits and 원 ("12,300원").
std::string orphanLine(const vel::DocRow& record, const std::vector<std::string>& keyFields = {});
std::string notice(int falseConfirmations);

} // namespace ReconcileLook

} // namespace dravik
