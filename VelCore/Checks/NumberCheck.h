#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "QuarnSupport/JSONValue.h"

namespace vel {

// One number of a text: the matched text (the number with its unit, and the white space after a number
// without one) and its value in base units (won, count, percent).
struct NumberMatch {
    std::string token;
    double value = 0;
    bool operator==(const NumberMatch&) const = default;
};

// The values that back the numbers of a text, each rounded to one decimal place. Values that are not
// finite back nothing.
class KnownValues {
  public:
    KnownValues() = default;
    explicit KnownValues(const std::vector<double>& values);
    // The values of every number of the input texts.
    static KnownValues ofInputs(const std::vector<std::string>& inputs);

    bool holds(double rounded) const { return exact_.count(rounded) != 0; }
    // True when some known k with |k| > 100 lies within 1 % of `value`: |(|k| − |value|) / k| < 0.01.
    bool nearLarge(double value) const;

  private:
    std::unordered_set<double> exact_;
    // |k| of the known values above 100, ascending.
    std::vector<double> large_;
};

// The structured value pruned of unverifiable numbers, the removed entries ("path shown text") and the
// count of checked number tokens.
struct SentenceCheck {
    quarn::JSONValue value;
    std::vector<std::string> removed;
    int checked = 0;
};

// The numbers of a generated text that the texts given to the model do not back. Pure functions; they
// never throw. Invalid UTF-8 is read repaired.
namespace NumberCheck {

// Every number with its unit, in text order.
std::vector<NumberMatch> numbers(std::string_view text);
// The tokens of numbers that the inputs do not back, in text order, repeats kept.
std::vector<std::string> unknownNumbers(std::string_view text, const std::vector<std::string>& inputs);
// True when the number is exempt (a year, a small bare number or count) or backed by `known`.
bool isKnown(std::string_view token, double value, const KnownValues& known);
// Rounded to one decimal place, halves away from zero.
double roundedToTenth(double value);
// Number tokens in a normal form: the Korean country prefix as a leading zero, no thousands separators,
// ranges and space-separated groups joined by "-".
std::vector<std::string> normalizedTokens(std::string_view text);
// The sentences of a text, each with the white space after it.
std::vector<std::string> sentences(std::string_view text);
// The value without the members, elements and sentences whose numbers the facts do not back.
SentenceCheck checkSentences(const std::vector<std::string>& facts, const quarn::JSONValue& value);

} // namespace NumberCheck

// The normalised number tokens of fact texts, for pruning structured output.
class KnownNumbers {
  public:
    explicit KnownNumbers(const std::vector<std::string>& facts);

    const std::unordered_set<std::string>& known() const { return known_; }
    // The normalised tokens of `text` that the facts do not cover, in text order, repeats kept. A range
    // is covered when the facts hold each of its ends and each end holds ":", "/" or ".".
    std::vector<std::string> unknown(std::string_view text) const;
    // The same for tokens already normalised.
    std::vector<std::string> unknownOf(const std::vector<std::string>& tokens) const;

  private:
    std::unordered_set<std::string> known_;
};

} // namespace vel
