/*
 * Turns the recognized text lines of a scanned page into rows of named values and a list of
 * problem texts. Receipts and tax invoices find values by their printed labels and yield one
 * complete row or none, while insurance statements are regrouped into visual rows and read column
 * by column under their header. The readers of numbers and dates return nothing on unreadable
 * input, and the template parsers turn a missing required value into a problem text, so a page can
 * report several shortcomings at once. The only shared state is constant patterns and labels.
 */
#include "VelCore/Flows/DocParsers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuarnSupport/Regex.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/Joined.h"

namespace vel::DocParsers {

namespace {

// Drops U+0020 alone; tabs and other white space stay. Working byte by byte cannot split a
// character, as UTF-8 never uses that byte inside a longer sequence.
std::string withoutSpaces(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c != ' ') result.push_back(c);
    }
    return result;
}

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Spaces and tabs at both ends.
std::string trimmedBlank(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// The match is read back against the text it was found in, so callers hand that same text to
// groupText or range afterwards.
std::optional<quarn::RegexMatch> firstMatch(const quarn::Regex& regex, std::string_view text) {
    auto search = regex.findAll(text, 1);
    if (search.matches.empty()) return std::nullopt;
    return search.matches.front();
}

// ASCII digits only, without overflow.
std::optional<int64_t> asciiInteger(std::string_view digits) {
    // Without this an empty string would read as 0, and a missing amount would look like a real
    // one.
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        // The builtins return true on overflow, so "99999999999999999999" gives nothing instead of
        // a wrapped value.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    return value;
}

// A mid-Y or min-X to sort by: a box that is not a number goes last instead of breaking the order.
double sortKey(double coordinate) {
    // NaN compares false with everything, which breaks the strict weak ordering std::stable_sort
    // requires. Several such boxes tie at infinity and keep their input order.
    return std::isnan(coordinate) ? std::numeric_limits<double>::infinity() : coordinate;
}

// The label's characters matched literally, white space allowed between them.
std::string labelPattern(std::string_view label) {
    std::string pattern;
    const auto* bytes = reinterpret_cast<const uint8_t*>(label.data());
    const int32_t length = static_cast<int32_t>(label.size());
    for (int32_t index = 0; index < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, length, scalar);
        // U8_NEXT gives a negative value for ill-formed bytes; the replacement character keeps the
        // pattern valid.
        if (scalar < 0) scalar = 0xFFFD;
        if (!pattern.empty()) pattern += "\\s*";
        char escaped[16];
        // Writing code points in hex strips regex operators in a label of their meaning: "합계"
        // becomes \x{D569}\s*\x{ACC4}. The longest form, \x{10FFFF}, fits the buffer.
        std::snprintf(escaped, sizeof escaped, "\\x{%X}", static_cast<unsigned>(scalar));
        pattern += escaped;
    }
    return pattern;
}

DocRow rowOf(std::vector<std::pair<std::string, quarn::JSONValue>> pairs) {
    DocRow row;
    for (auto& [key, value] : pairs)
        row.values[key] = std::move(value);
    return row;
}

ParsedPage pageOf(std::vector<DocRow> rows, std::vector<std::string> problems) {
    ParsedPage page;
    // Must come before problems is moved from, or the page would be judged by an emptied list.
    page.valid = problems.empty();
    page.rows = std::move(rows);
    page.problems = std::move(problems);
    return page;
}

ParsedPage failedPage(std::vector<std::string> problems) {
    return pageOf({}, std::move(problems));
}

bool isClaimCode(std::string_view code) {
    // The anchors make the whole text count, so "U12345" fails. \z is stricter than $, which would
    // also accept a trailing line break.
    static const quarn::Regex pattern("^U[0-9]{4}\\z");
    return pattern.contains(code);
}

// Spaces removed and ASCII letters upper-cased: how a claim code is compared.
std::string claimCode(std::string_view cell) {
    std::string code = withoutSpaces(cell);
    for (char& c : code) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return code;
}

bool addsUp(int64_t left, int64_t right, int64_t total) {
    int64_t sum = 0;
    // A sum that overflows counts as not adding up.
    return !__builtin_add_overflow(left, right, &sum) && sum == total;
}

// No rows give 0. Overflow gives nothing, which compares unequal to a printed total and so
// surfaces as a mismatch.
std::optional<int64_t> sumOf(const std::vector<DocRow>& rows, std::string_view column) {
    int64_t sum = 0;
    for (const auto& row : rows) {
        if (__builtin_add_overflow(sum, row.intValue(column), &sum)) return std::nullopt;
    }
    return sum;
}

} // namespace

ParsedPage parse(const Lines& lines, std::string_view templateName) {
    if (templateName == "insurance") return insurance(lines);
    if (templateName == "taxInvoice") return taxInvoice(lines);
    if (templateName == "receipt") return receipt(lines);
    return failedPage({"모르는 양식"});
}

// The label is sought in text already stripped of spaces, so a label containing a space is never
// found. A longer word holding the label counts as an occurrence too.
std::optional<std::string> value(std::string_view after, const Lines& lines, int occurrence) {
    if (occurrence < 0) return std::nullopt;
    const std::string label(after);
    int seen = 0;
    const quarn::OCRLine* candidate = nullptr;
    for (const auto& line : lines) {
        if (!holds(withoutSpaces(line.text), label)) continue;
        if (seen++ == occurrence) {
            candidate = &line;
            break;
        }
    }
    if (!candidate) return std::nullopt;

    // The line was chosen with spaces ignored, but the value must be cut from the original text.
    // The tolerant pattern finds where the label ends there: "합 계 12,300원" leaves "12,300원".
    const quarn::Regex pattern(labelPattern(after));
    if (auto match = firstMatch(pattern, candidate->text)) {
        std::string rest = trimmedBlank(std::string_view(candidate->text).substr(match->range().end));
        if (!rest.empty()) return rest;
    }

    // The value in its own box to the right, on the same row.
    const double midY = candidate->box.midY();
    const double maxX = candidate->box.maxX();
    std::vector<const quarn::OCRLine*> beside;
    for (const auto& line : lines) {
        // Requiring the left edge to lie beyond the label's right edge also keeps the label's own
        // box out. Comparisons with NaN are false, so boxes without usable coordinates drop out.
        if (std::fabs(line.box.midY() - midY) < 0.012 && line.box.minX() > maxX) beside.push_back(&line);
    }
    if (beside.empty()) return std::nullopt;
    std::stable_sort(beside.begin(), beside.end(), [](const auto* a, const auto* b) {
        return sortKey(a->box.minX()) < sortKey(b->box.minX());
    });
    return beside.front()->text;
}

// Separators and signs are dropped and the remaining digits run together, so the text should hold
// a single number: "1,000 2,000" would read as 10002000.
std::optional<int64_t> number(std::string_view text) {
    std::string digits;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // U8_NEXT works on 32-bit indexes, hence the cap on the length.
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    for (int32_t index = 0; index < length;) {
        const int32_t start = index;
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, length, scalar);
        if (scalar < 0) continue;
        if (u_getNumericValue(scalar) == U_NO_NUMERIC_VALUE) continue;
        // Non-ASCII numerals are kept on purpose, so that asciiInteger refuses the whole text:
        // "①5" gives nothing rather than 5.
        digits.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(index - start)));
    }
    // Other numerals ("①", "٣") count as numeric but are no decimal digits here.
    return asciiInteger(digits);
}

std::optional<std::string> normalizeDate(std::string_view text) {
    // Separators are optional, so "20240305" and "2024. 3. 5" both give 2024-03-05. Years outside
    // 2000 to 2099 do not match, nor do dates with words between the numbers.
    static const quarn::Regex pattern("(20[0-9][0-9])[-./ ]?\\s?([0-9]{1,2})[-./ ]?\\s?([0-9]{1,2})");
    auto match = firstMatch(pattern, text);
    if (!match) return std::nullopt;
    const auto month = asciiInteger(match->groupText(text, 2));
    const auto day = asciiInteger(match->groupText(text, 3));
    // Only the first match is judged: "2024-13-01" gives nothing even if a good date follows. The
    // check also bounds both numbers to two digits, which the tail buffer relies on.
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    char tail[8];
    std::snprintf(tail, sizeof tail, "-%02d-%02d", static_cast<int>(*month), static_cast<int>(*day));
    return std::string(match->groupText(text, 1)) + tail;
}

double similarity(std::string_view a, std::string_view b) {
    auto characters = [](std::string_view text) {
        std::vector<std::string> list = graphemes(withoutSpaces(text));
        for (auto& character : list)
            character = quarn::Unicode::nfc(character);
        return list;
    };
    const std::vector<std::string> left = characters(a);
    const std::vector<std::string> right = characters(b);
    if (left.empty() && right.empty()) return 1;
    if (left.empty() || right.empty()) return 0;

    // One row of the distance table at a time.
    std::vector<size_t> previous(right.size() + 1);
    std::vector<size_t> row(right.size() + 1);
    // Turning an empty prefix into j characters takes j insertions.
    for (size_t j = 0; j <= right.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= left.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= right.size(); ++j) {
            // The diagonal cell costs nothing extra when the characters agree. "합계" against "합게"
            // ends at distance 1 of 2, a similarity of 0.5.
            const size_t substitution = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, substitution});
        }
        // The finished row becomes previous, which is why the result is read from there after the
        // loop.
        std::swap(previous, row);
    }
    const double distance = static_cast<double>(previous[right.size()]);
    return 1.0 - distance / static_cast<double>(std::max(left.size(), right.size()));
}

// Merchant, date, amount and approval are required; time and card stay empty strings when unread,
// without a problem.
ParsedPage receipt(const Lines& lines) {
    static const quarn::Regex timePattern("([0-9]{1,2}):([0-9]{2})");
    static const quarn::Regex cardPattern("([0-9]{4})\\s*$");
    static const quarn::Regex approvalPattern("[0-9]{8}");
    std::vector<std::string> problems;

    // The merchant is printed at the top, under the receipt's own title.
    Lines byHeight = lines;
    std::stable_sort(byHeight.begin(), byHeight.end(), [](const auto& a, const auto& b) {
        return sortKey(a.box.midY()) < sortKey(b.box.midY());
    });
    std::optional<std::string> merchant;
    for (const auto& line : byHeight) {
        // Skips the title even when printed with gaps, as "영 수 증", and fragments of one or two
        // characters.
        if (!holds(withoutSpaces(line.text), "영수증") && graphemes(line.text).size() > 2) {
            merchant = line.text;
            break;
        }
    }
    if (!merchant) problems.push_back("가맹점 없음");

    const quarn::OCRLine* dateLine = nullptr;
    for (const auto& line : lines) {
        if (holds(line.text, "거래일시")) {
            dateLine = &line;
            break;
        }
    }
    std::optional<std::string> date = dateLine ? normalizeDate(dateLine->text) : std::nullopt;
    if (!date) problems.push_back("거래일 없음");

    std::string time;
    if (dateLine) {
        if (auto match = firstMatch(timePattern, dateLine->text)) {
            const int hour = static_cast<int>(asciiInteger(match->groupText(dateLine->text, 1)).value_or(0));
            char text[8];
            // Pads the hour, so "9:05" is stored as "09:05".
            std::snprintf(text, sizeof text, "%02d:", hour);
            time = text + std::string(match->groupText(dateLine->text, 2));
        }
    }

    std::optional<int64_t> amount;
    if (auto text = value("합계", lines)) amount = number(*text);
    // A zero total is treated as unread.
    if (!amount || *amount == 0) problems.push_back("합계 없음");

    std::string card;
    for (const auto& line : lines) {
        if (!holds(line.text, "카드") || !holds(line.text, "*")) continue;
        if (auto match = firstMatch(cardPattern, line.text)) card = match->groupText(line.text, 1);
        // The first masked card line decides, even when it does not end in four digits.
        break;
    }

    std::optional<std::string> approval;
    if (auto text = value("승인번호", lines)) {
        if (auto match = firstMatch(approvalPattern, *text)) approval = std::string(match->range().in(*text));
    }
    if (!approval) problems.push_back("승인번호 없음");

    // The dereferences below depend on this return: each required value that is empty has added a
    // problem.
    if (!problems.empty()) return failedPage(std::move(problems));
    return pageOf({rowOf({{"merchant", *merchant},
                          {"date", *date},
                          {"time", time},
                          {"amount", *amount},
                          {"card", card},
                          {"approval", *approval}})},
                  {});
}

ParsedPage taxInvoice(const Lines& lines) {
    static const quarn::Regex registrationPattern("[0-9]{3}-[0-9]{2}-[0-9]{5}");
    std::vector<std::string> problems;

    const auto supplier = value("상호", lines);
    if (!supplier) problems.push_back("상호 없음");

    std::optional<std::string> bizno;
    if (auto text = value("등록번호", lines)) {
        if (auto match = firstMatch(registrationPattern, *text))
            bizno = std::string(match->range().in(*text));
    }
    if (!bizno) problems.push_back("등록번호 없음");

    std::optional<std::string> date;
    if (auto text = value("작성일자", lines)) date = normalizeDate(*text);
    if (!date) problems.push_back("작성일자 없음");

    // The item is optional: a missing one becomes an empty string, not a problem.
    const std::string item = value("품목", lines).value_or("");
    auto amountAfter = [&lines](std::string_view label) -> std::optional<int64_t> {
        auto text = value(label, lines);
        return text ? number(*text) : std::nullopt;
    };
    const auto supply = amountAfter("공급가액");
    const auto tax = amountAfter("세액");
    const auto total = amountAfter("합계금액");
    // Presence is tested first because the sum check dereferences all three amounts.
    if (!supply || !tax || !total) {
        problems.push_back("금액을 다 읽지 못함");
    } else if (!addsUp(*supply, *tax, *total)) {
        problems.push_back("공급가액+세액 ≠ 합계");
    }

    if (!problems.empty()) return failedPage(std::move(problems));
    return pageOf({rowOf({{"supplier", *supplier},
                          {"bizno", *bizno},
                          {"date", *date},
                          {"item", item},
                          {"supply", *supply},
                          {"tax", *tax},
                          {"total", *total}})},
                  {});
}

std::vector<Lines> rows(const Lines& lines, double tolerance) {
    Lines ordered = lines;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return sortKey(a.box.midY()) < sortKey(b.box.midY());
    });
    std::vector<Lines> grouped;
    for (auto& line : ordered) {
        // Comparing with the row's first line, not its latest, stops a row from drifting down a
        // slanted page. With tolerance 0.012, mid-Ys 0.100, 0.108 and 0.116 give two rows, since
        // the third lies 0.016 from the first.
        if (!grouped.empty() && std::fabs(grouped.back().front().box.midY() - line.box.midY()) < tolerance) {
            grouped.back().push_back(std::move(line));
        } else {
            grouped.push_back({std::move(line)});
        }
    }
    for (auto& row : grouped) {
        std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) {
            return sortKey(a.box.minX()) < sortKey(b.box.minX());
        });
    }
    return grouped;
}

ParsedPage insurance(const Lines& lines) {
    static constexpr std::array<std::string_view, 6> labels{"수진자",   "진료일",   "청구코드",
                                                            "청구금액", "지급금액", "조정사유"};
    constexpr double rowTolerance = 0.012;
    constexpr double headerOffset = 0.01;
    constexpr double columnSlack = 0.02;

    const std::vector<Lines> visualRows = rows(lines, rowTolerance);
    const Lines* header = nullptr;
    for (const auto& row : visualRows) {
        int found = 0;
        for (auto label : labels) {
            if (std::any_of(row.begin(), row.end(),
                            [label](const auto& line) { return holds(line.text, label); }))
                ++found;
        }
        // Four labels suffice to recognize the header, but all six are needed below to place the
        // columns; the two failures have different problem texts.
        if (found >= 4) {
            header = &row;
            break;
        }
    }
    if (!header) return failedPage({"표 머리글을 찾지 못함"});

    std::array<double, 6> columns{};
    for (size_t k = 0; k < labels.size(); ++k) {
        auto line = std::find_if(header->begin(), header->end(),
                                 [&](const auto& candidate) { return holds(candidate.text, labels[k]); });
        if (line == header->end()) return failedPage({"머리글 칸이 모자람"});
        columns[k] = line->box.minX();
    }
    const double headerLine = header->front().box.midY() + headerOffset;

    std::vector<DocRow> kept;
    std::vector<std::string> problems;
    std::optional<int64_t> claimTotal;
    std::optional<int64_t> paidTotal;
    for (const auto& row : visualRows) {
        // Written as a negation so that a row whose mid-Y is NaN is skipped as well.
        if (!(row.front().box.midY() > headerLine)) continue;
        std::array<std::string, 6> cells;
        for (const auto& line : row) {
            size_t column = 0;
            // Searches from the right for the last column starting at or before the box, with some
            // slack. With columns at 0.10 and 0.30, a box at 0.29 falls in the second and one at
            // 0.27 in the first. A box left of them all stays in column 0.
            for (size_t k = labels.size(); k-- > 0;) {
                if (columns[k] - columnSlack <= line.box.minX()) {
                    column = k;
                    break;
                }
            }
            if (!cells[column].empty()) cells[column] += ' ';
            cells[column] += line.text;
        }

        // Half similarity still accepts "합계" with one character misread.
        const bool namedTotals = similarity(withoutSpaces(cells[0]), "합계") >= 0.5;
        // A totals row whose name was lost shows by an amount with neither date nor code.
        const bool unnamedTotals =
            !normalizeDate(cells[1]) && cells[2].empty() && number(cells[3]).has_value();
        if (namedTotals || unnamedTotals) {
            // Handled before the box count test, so a totals row of two boxes still counts. A
            // later totals row replaces an earlier one.
            claimTotal = number(cells[3]);
            paidTotal = number(cells[4]);
            continue;
        }
        // Rows of fewer than three boxes are passed over without a problem.
        if (row.size() < 3) continue;

        const std::string name = trimmedBlank(cells[0]);
        const auto date = normalizeDate(cells[1]);
        const std::string code = claimCode(cells[2]);
        const auto claim = number(cells[3]);
        const auto paid = number(cells[4]);
        std::string reason = trimmedBlank(cells[5]);
        if (reason == "-" || reason == "—" || reason == "_") reason.clear();
        if (name.empty() || !date || !isClaimCode(code) || !claim || !paid) {
            // The row is left out but its cells are quoted in the problem; its amounts are then
            // also absent from the sums checked below.
            problems.push_back("행을 다 읽지 못함: " + joined({cells.begin(), cells.end()}, " / "));
            continue;
        }
        kept.push_back(rowOf({{"name", name},
                              {"date", *date},
                              {"code", code},
                              {"claim", *claim},
                              {"paid", *paid},
                              {"reason", reason}}));
        // The row stays in the result; only the page becomes invalid.
        if (*claim < *paid) problems.push_back("지급이 청구보다 큼: " + name);
    }

    if (kept.empty()) problems.push_back("읽은 행이 없음");
    // Comparing the printed total with the kept rows exposes lost rows and misread digits. An
    // absent total skips the comparison.
    if (claimTotal && sumOf(kept, "claim") != claimTotal) problems.push_back("청구 합계가 맞지 않음");
    if (paidTotal && sumOf(kept, "paid") != paidTotal) problems.push_back("지급 합계가 맞지 않음");
    if (!claimTotal) problems.push_back("합계 줄을 찾지 못함");
    return pageOf(std::move(kept), std::move(problems));
}

std::vector<DocRow> plausible(const std::vector<DocRow>& rows, std::string_view templateName) {
    std::vector<DocRow> passing;
    for (const auto& row : rows) {
        bool passes = false;
        if (templateName == "insurance") {
            // Codes are normalized only for the test, and the row is copied unchanged. Names
            // holding "합" are refused to keep totals rows out.
            passes = normalizeDate(row.text("date")).has_value() &&
                     isClaimCode(claimCode(row.text("code"))) && !holds(row.text("name"), "합") &&
                     row.intValue("claim") > 0;
        } else if (templateName == "taxInvoice") {
            passes = row.intValue("total") > 0;
        } else {
            // Template names other than the two above land here, not just "receipt".
            passes = row.intValue("amount") > 0;
        }
        if (passes) passing.push_back(row);
    }
    return passing;
}

} // namespace vel::DocParsers
