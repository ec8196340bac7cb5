#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VelCore/Samples/DocRow.h"
#include "VelCore/Samples/PageCanvas.h"

// The page of the insurance scan set (ScanSet::insurance): one payment notice of the national health
// insurer, nine claim rows in a ruled table with their totals.
namespace vel::InsuranceNotices {

inline constexpr int pageWidth = 1700;
inline constexpr int pageHeight = 1150;

// The line under the title of the 0-based page: the clinic, the payment day 2026-10-(page + 6) and the
// receipt number 2026-09(page + 17)-00(page + 42).
std::string headerLine(int64_t page);

// Draws the 0-based page of `pageCount` with its rows onto a canvas of pageWidth × pageHeight.
void draw(PageCanvas& canvas, const std::vector<DocRow>& rows, int64_t page, int64_t pageCount);

} // namespace vel::InsuranceNotices
