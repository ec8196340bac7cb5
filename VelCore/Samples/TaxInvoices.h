#pragma once

#include <cstdint>
#include <string>

#include "VelCore/Samples/DocRow.h"
#include "VelCore/Samples/PageCanvas.h"
#include "VelCore/Samples/SeededRandom.h"

// The page of the tax-invoice scan set (ScanSet::taxInvoices): one electronic tax invoice issued to the
// clinic, the two parties side by side, the details below them and the supplier's red seal.
namespace vel::TaxInvoices {

inline constexpr int pageWidth = 1240;
inline constexpr int pageHeight = 900;

// "승인번호 202609" + the 0-based invoice + 10 (two digits or more) + "-41000099-7" + the four-digit suffix.
std::string approvalNumber(int64_t invoice, int64_t suffix);

// Draws the 0-based invoice with its row onto a canvas of pageWidth × pageHeight. Draws from `rng` while
// drawing, in this order: the approval number's suffix (one draw), the supplier's representative (two).
void draw(PageCanvas& canvas, const DocRow& row, int64_t invoice, SeededRandom& rng);

} // namespace vel::TaxInvoices
