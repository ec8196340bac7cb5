#pragma once

#include <string>
#include <vector>

#include "VelCore/Samples/DocRow.h"
#include "VelCore/Samples/PageCanvas.h"

// The two fixed pages of the document-recognition scan set (ScanSet::ocrDocs): a reseller's quotation with
// a ruled table of goods, and an accounting office's notice in running text.
namespace vel::BusinessDocuments {

inline constexpr int pageWidth = 1240;
inline constexpr int pageHeight = 1600;

// The nine lines of the notice as drawn, leading spaces included.
const std::vector<std::string>& noticeLines();
// The notice's signature: the office, its title and the tax accountant's name spaced out by syllable.
std::string signature();

// Draws the quotation and returns its table: one row per item with "item", "qty", "price" and "amount".
std::vector<DocRow> drawQuote(PageCanvas& canvas);
// Draws the notice.
void drawNotice(PageCanvas& canvas);

} // namespace vel::BusinessDocuments
