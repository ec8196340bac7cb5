/*
 * Orders version names so that a sync can tell older from newer. compare splits each name at its
 * first "-" into release and label, compares those between dots, and each piece by runs of digits
 * or other characters. Digit runs count by value, so "1.10" ranks above "1.9".
 */
#include "VelCore/Catalog/Store/CatalogVersion.h"

#include <optional>

namespace vel::CatalogVersion {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The run of digits or of other characters at the start of `text`, taken off it.
std::string_view takeRun(std::string_view& text) {
    // The text must not be empty, as front() would then be undefined; the loop in comparePieces
    // guarantees that.
    const bool digits = isDigit(text.front());
    size_t end = 1;
    while (end < text.size() && isDigit(text[end]) == digits)
        ++end;
    std::string_view run = text.substr(0, end);
    text.remove_prefix(end);
    return run;
}

std::weak_ordering compareNumbers(std::string_view a, std::string_view b) {
    // One digit is kept, so "000" becomes "0". Without leading zeros the longer run is the larger
    // number, which avoids conversion and overflow: "010" beats "9" by two digits to one.
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::weak_ordering comparePieces(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        const bool aNumber = isDigit(a.front());
        const bool bNumber = isDigit(b.front());
        if (aNumber != bNumber) return aNumber ? std::weak_ordering::greater : std::weak_ordering::less;
        std::string_view aRun = takeRun(a);
        std::string_view bRun = takeRun(b);
        // UTF-8 bytes compare in the order of the characters they encode.
        auto order = aNumber ? compareNumbers(aRun, bRun) : aRun.compare(bRun) <=> 0;
        if (order != 0) return order;
    }
    // When one piece runs out first, the one with text left is greater: "7b" ranks above "7".
    return !a.empty() <=> !b.empty();
}

std::string_view takePiece(std::string_view& text) {
    size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
    return piece;
}

std::weak_ordering compareDotted(std::string_view a, std::string_view b) {
    bool aLeft = true;
    bool bLeft = true;
    while (aLeft && bLeft) {
        // Both flags are read before takePiece removes the dot. For "1.2" and "1.2.0" the second
        // pass ends with false and true, so the shorter name is less.
        aLeft = a.find('.') != std::string_view::npos;
        bLeft = b.find('.') != std::string_view::npos;
        auto order = comparePieces(takePiece(a), takePiece(b));
        if (order != 0) return order;
    }
    return aLeft <=> bLeft;
}

struct Parts {
    std::string_view release;
    std::optional<std::string_view> label;
};

Parts parts(std::string_view name) {
    size_t dash = name.find('-');
    if (dash == std::string_view::npos) return {name, std::nullopt};
    return {name.substr(0, dash), name.substr(dash + 1)};
}

} // namespace

std::weak_ordering compare(std::string_view a, std::string_view b) {
    const Parts left = parts(a);
    const Parts right = parts(b);
    if (auto order = compareDotted(left.release, right.release); order != 0) return order;
    // A name without a label ranks above the same release with one: "2.0" comes after "2.0-beta".
    // Two names without labels are equal.
    if (!left.label || !right.label) return !left.label <=> !right.label;
    return compareDotted(*left.label, *right.label);
}

} // namespace vel::CatalogVersion
