/*
 * Answers settings lookups from two layers: "-key value" pairs of the command line, parsed once in
 * the constructor, then a key-value store, which may be null. The typed getters go through
 * `lookup` and convert what it finds; arguments arrive as JSON strings, so they follow the same
 * text rules as stored text. `set` and `remove` write only to the store and compare the lookup
 * before and after, so observers run only when the value a reader sees has changed.
 */
#include "Dravik/Model/App/UserDefaults.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace dravik {

namespace {

std::string_view withoutLeadingBlanks(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\n\r\f\v");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string lowercasedASCII(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// Booleans become "1" and "0", which booleanOfText and leadingInteger read back with the same
// meaning. Null, arrays and objects give empty text, but `string` turns those away first.
std::string textOfStoredValue(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return value.dump();
    return {};
}

// Casting NaN or a double outside the range of int64_t is undefined, so both are handled before
// the cast, which then drops the fraction: -2.9 gives -2.
int64_t clampedInteger(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720368547748e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547748e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

} // namespace

UserDefaults::UserDefaults(const std::vector<std::string>& arguments,
                           std::shared_ptr<quarn::KeyValueStore> store)
    : arguments_(argumentDomain(arguments)), store_(std::move(store)) {}

std::map<std::string, std::string> UserDefaults::argumentDomain(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> domain;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word.size() < 2 || word[0] != '-') continue;
        // The value is taken as it stands, even with a leading "-", and the extra step keeps it
        // from being read as a key: "-a -b c" gives a = "-b" and skips c.
        domain[word.substr(1)] = arguments[i + 1];
        ++i;
    }
    return domain;
}

std::optional<nlohmann::json> UserDefaults::lookup(std::string_view key) const {
    // An argument comes back as a JSON string even when it looks like a number, and an empty one
    // still hides the store.
    if (auto found = arguments_.find(std::string(key)); found != arguments_.end()) return found->second;
    if (!store_) return std::nullopt;
    return store_->value(key);
}

bool UserDefaults::contains(std::string_view key) const {
    return lookup(key).has_value();
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return std::nullopt;
    if (!value->is_string() && !value->is_number() && !value->is_boolean()) return std::nullopt;
    return textOfStoredValue(*value);
}

bool UserDefaults::boolean(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    // A stored 0.5 is true here, while the text "0.5" is false, since text is judged by its
    // leading integer.
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) return booleanOfText(value->get<std::string>());
    return false;
}

int64_t UserDefaults::integer(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_integer()) return value->get<int64_t>();
    // Only floating-point values get this far; integers have returned above.
    if (value->is_number()) return clampedInteger(value->get<double>());
    if (value->is_string()) return leadingInteger(value->get<std::string>());
    return 0;
}

double UserDefaults::number(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return leadingNumber(value->get<std::string>());
    return 0;
}

bool UserDefaults::booleanOfText(std::string_view text) {
    std::string lowered = lowercasedASCII(text);
    if (lowered == "yes" || lowered == "true" || lowered == "y" || lowered == "t") return true;
    // Blanks are skipped before a number but not before the words: " 1" is true, " yes" is false.
    return leadingInteger(text) != 0;
}

double UserDefaults::leadingNumber(std::string_view text) {
    std::string rest(withoutLeadingBlanks(text));
    // Only decimal forms: strtod would also take "inf", "nan" and hexadecimal numbers.
    size_t i = 0;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." and "-"
    // give 0.
    size_t digits = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
        ++i, ++digits;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
            ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        // The exponent joins the number only if it has a digit; otherwise `i` stays before the
        // "e", and "3em" reads as 3.
        size_t j = i + 1;
        if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
        if (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j]))) {
            while (j < rest.size() && std::isdigit(static_cast<unsigned char>(rest[j])))
                ++j;
            i = j;
        }
    }
    std::string number = rest.substr(0, i);
    // Read in the classic locale: the point is "." whatever the user's locale says.
    std::istringstream stream(number);
    stream.imbue(std::locale::classic());
    double value = 0;
    stream >> value;
    return stream.fail() ? 0 : value;
}

int64_t UserDefaults::leadingInteger(std::string_view text) {
    std::string_view rest = withoutLeadingBlanks(text);
    size_t i = 0;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
    int64_t value = 0;
    bool any = false;
    for (; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
        any = true;
        int digit = rest[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. After 922337203685477580
        // a 7 still fits and gives the maximum, while an 8 returns the limit; with a minus sign
        // that limit is the exact value.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        value = value * 10 + digit;
    }
    if (!any) return 0;
    return negative ? -value : value;
}

void UserDefaults::set(std::string_view key, nlohmann::json value) {
    // Taken before the write, because notify needs the old reading. When the store throws, notify
    // is not reached.
    auto before = lookup(key);
    if (store_) store_->set(key, std::move(value));
    notify(std::string(key), before);
}

void UserDefaults::remove(std::string_view key) {
    auto before = lookup(key);
    if (store_) store_->remove(key);
    notify(std::string(key), before);
}

void UserDefaults::notify(const std::string& key, const std::optional<nlohmann::json>& before) {
    // A write hidden by an argument of the same key, or made without a store, leaves the reading
    // equal and tells nobody.
    if (lookup(key) == before) return;
    // A copy: an observer may end its own or another subscription.
    auto watches = *watches_;
    for (auto& watch : watches) {
        // `active` is tested just before each call, since an observer earlier in the copy may have
        // ended this one.
        if (watch->active && watch->key == key) watch->observer();
    }
}

quarn::Subscription UserDefaults::observe(std::string_view key, Observer observer) {
    auto watch = std::make_shared<Watch>(Watch{std::string(key), std::move(observer)});
    watches_->push_back(watch);
    // Holds the list weakly, so a subscription may outlive this object. Clearing `active` also
    // reaches a notify under way, whose copy of the list the erase does not touch.
    return quarn::Subscription([weak = std::weak_ptr(watches_), watch] {
        watch->active = false;
        if (auto watches = weak.lock()) std::erase(*watches, watch);
    });
}

} // namespace dravik
