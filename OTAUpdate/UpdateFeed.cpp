/*
 * Turns the JSON text of an update feed into an UpdateFeed or throws a DecodeError, and judges
 * whether an offered build is newer than the installed one. decode reads the fields, requires a
 * numeric build, passes the addresses through isAllowed, and assembles the result once those
 * checks have succeeded. isAllowed first refuses addresses that hide a path step and then compares
 * prefixes. updateVerdict works on two build strings with the same signedDecimal parser that
 * decode applies to the build, so a decoded build can always be parsed there.
 */
#include "OTAUpdate/UpdateFeed.h"

#include <charconv>

#include "OTAUpdate/BuildSettings.h"
#include "OTAUpdate/TextTrimming.h"
#include "QuarnSupport/JSONDocument.h"
#include "QuarnSupport/Unicode.h"

namespace ota {

namespace {

using Json = nlohmann::json;

// The member under `key`, or none when it is absent or null, the two meaning the same.
const Json* feedMember(const Json& document, const char* key) {
    auto found = document.find(key);
    if (found == document.end() || found->is_null()) return nullptr;
    return &*found;
}

// An absent or null member is no text, but a member of another type breaks the whole feed, so a
// number under "version" is not mistaken for a missing version.
std::optional<std::string> feedText(const Json& document, const char* key) {
    const Json* member = feedMember(document, key);
    if (!member) return std::nullopt;
    if (!member->is_string()) throw UpdateFeed::DecodeError::invalidJSON();
    return member->get<std::string>();
}

// A size is a whole number; a negative one would pass every later test of free space.
std::optional<int64_t> feedByteCount(const Json& document) {
    const Json* member = feedMember(document, "bytes");
    if (!member) return std::nullopt;
    // This test has to come first: is_number_integer is true for unsigned values as well, and
    // reading one above INT64_MAX as int64_t would turn it negative.
    if (member->is_number_unsigned()) {
        auto value = member->get<uint64_t>();
        if (value > static_cast<uint64_t>(INT64_MAX)) throw UpdateFeed::DecodeError::invalidJSON();
        return static_cast<int64_t>(value);
    }
    if (member->is_number_integer()) {
        auto value = member->get<int64_t>();
        if (value < 0) throw UpdateFeed::DecodeError::invalidJSON();
        return value;
    }
    // Fractions such as 12.5 end up here, as do strings and other types.
    throw UpdateFeed::DecodeError::invalidJSON();
}

bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The digit test comes before from_chars, which would otherwise accept a minus sign and stop
// quietly at the first character that is no digit. The callers ask for at most four digits, so the
// int can't overflow.
std::optional<int> fixedDigits(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size() || !isDigits(text.substr(at, count))) return std::nullopt;
    int value = 0;
    std::from_chars(text.data() + at, text.data() + at + count, value);
    return value;
}

// An internet date and time: "2025-01-01T09:30:00Z" or with an offset "+09:00"; no fractions.
std::optional<std::chrono::sys_seconds> internetDate(std::string_view text) {
    using namespace std::chrono;
    // Nineteen characters of date and time plus at least one of zone make 20; the length is tested
    // first so that the fixed indexes stay in range.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    auto year = fixedDigits(text, 0, 4), month = fixedDigits(text, 5, 2), day = fixedDigits(text, 8, 2);
    auto hour = fixedDigits(text, 11, 2), minute = fixedDigits(text, 14, 2),
         second = fixedDigits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    // ok() refuses days the calendar lacks, such as 30 February. A leap second written as 60 is
    // refused too.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    seconds offset{0};
    std::string_view zone = text.substr(19);
    if (zone != "Z") {
        // Anything but "Z" must have the exact form "+09:00", so a fraction such as ".5Z" ends
        // here.
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
        auto zoneHours = fixedDigits(zone, 1, 2), zoneMinutes = fixedDigits(zone, 4, 2);
        if (!zoneHours || !zoneMinutes || *zoneHours > 23 || *zoneMinutes > 59) return std::nullopt;
        offset = hours(*zoneHours) + minutes(*zoneMinutes);
        if (zone[0] == '-') offset = -offset;
    }
    // The offset is subtracted to reach UTC: "2025-01-01T09:30:00+09:00" becomes 00:30:00 UTC on
    // the same day.
    return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) - offset;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The address once percent-decoded, or none when it holds a character no URL holds, a broken escape, or
// an encoded "%" (a second decoding by a server would see what this check did not).
std::optional<std::string> decodedAddress(std::string_view address) {
    constexpr std::string_view notInURLs = "\"<>\\^`{|} ";
    std::string decoded;
    for (size_t i = 0; i < address.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(address[i]);
        if (c < 0x21 || c > 0x7E || notInURLs.find(static_cast<char>(c)) != std::string_view::npos)
            return std::nullopt;
        if (c != '%') {
            decoded += static_cast<char>(c);
            continue;
        }
        // Two characters must follow the percent sign: "%4" at the end is refused, while "%41"
        // decodes to "A".
        if (i + 2 >= address.size()) return std::nullopt;
        int high = hexValue(address[i + 1]), low = hexValue(address[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        char byte = static_cast<char>(high * 16 + low);
        // "%252e" would decode to "%2e" here and to "." in a second pass, so an encoded percent
        // sign ends the check.
        if (byte == '%') return std::nullopt;
        decoded += byte;
        i += 2;
    }
    return decoded;
}

// No fragment, no user information, and nothing that an HTTP client would resolve or a server decode
// into a step out of the folder: "." and ".." segments, backslashes, control characters, overlong
// encodings.
bool isPlainAddress(std::string_view address) {
    if (address.find('#') != std::string_view::npos) return false;
    if (size_t scheme = address.find("://"); scheme != std::string_view::npos) {
        std::string_view authority = address.substr(scheme + 3);
        // The authority ends at the first "/" or "?", so an "@" later in the path or query is
        // still allowed.
        authority = authority.substr(0, authority.find_first_of("/?"));
        if (authority.find('@') != std::string_view::npos) return false;
    }
    auto decoded = decodedAddress(address);
    // Some servers read an overlong encoding ("%C0%AE") as the character it spells.
    if (!decoded || !quarn::Unicode::isValidUTF8(*decoded)) return false;
    // Looks at the decoded bytes, so "%0A" and "%5C" are caught just like the raw characters.
    for (unsigned char c : *decoded) {
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    }
    std::string_view rest = *decoded;
    for (;;) {
        // Splitting at query separators as well as "/" finds a step inside a parameter, as in
        // "url=../x". "a/%2e%2e/b" has been decoded to "a/../b" by now, and its second segment
        // fails. A "#" can still occur here when it was written as "%23". Empty segments and names
        // such as "..." pass.
        size_t end = rest.find_first_of("/?&=;#");
        std::string_view segment = rest.substr(0, end);
        if (segment == "." || segment == "..") return false;
        if (end == std::string_view::npos) return true;
        rest.remove_prefix(end + 1);
    }
}

// Accepts one optional sign followed by digits. A "+" is dropped because from_chars doesn't accept
// it, and "+-5" fails the digit test. A value outside the 64-bit range gives none instead of being
// clamped.
std::optional<int64_t> signedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!isDigits(text)) return std::nullopt;
    // Parsed with the sign, so that INT64_MIN fits.
    std::string withSign = (negative ? "-" : "") + std::string(text);
    int64_t value = 0;
    auto [end, error] = std::from_chars(withSign.data(), withSign.data() + withSign.size(), value);
    if (error != std::errc() || end != withSign.data() + withSign.size()) return std::nullopt;
    return value;
}

void checkAddress(const std::optional<std::string>& address, const std::optional<std::string>& base,
                  const std::optional<std::string>& manifest) {
    // An empty address counts as absent and passes; decode later drops it through nonEmpty.
    if (!address || address->empty()) return;
    if (!UpdateFeed::isAllowed(*address, base, manifest))
        throw UpdateFeed::DecodeError::disallowedURL(*address);
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

} // namespace

// description() reads kind_ and payload_, so the class has to declare description_ after both:
// members are initialised in declaration order, not in the order of this list.
UpdateFeed::DecodeError::DecodeError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)), description_(description()) {}

std::string UpdateFeed::DecodeError::description() const {
    switch (kind_) {
    case Kind::buildNotNumeric:
        return "buildNotNumeric(\"" + payload_ + "\")";
    case Kind::disallowedURL:
        return "disallowedURL(\"" + payload_ + "\")";
    case Kind::invalidJSON:
        return "invalidJSON";
    }
    return "invalidJSON";
}

std::string UpdateFeed::defaultBase() {
    return BuildSettings::updateBase;
}

UpdateFeed UpdateFeed::decode(std::string_view data, const std::optional<std::string>& base,
                              const std::optional<std::string>& manifest) {
    // maxDepth is handed to the parser as the nesting limit, and a document it returns nothing for
    // is reported as invalid JSON.
    auto document = quarn::parseJSONDocument(data, maxDepth);
    if (!document || !document->is_object()) throw DecodeError::invalidJSON();

    auto version = feedText(*document, "version");
    auto rawBuild = feedText(*document, "build");
    auto date = feedText(*document, "date");
    auto bytes = feedByteCount(*document);
    auto url = feedText(*document, "url");
    auto install = feedText(*document, "install");
    auto page = feedText(*document, "page");
    // A minimum of another kind is no minimum, never a broken feed.
    std::optional<std::string> minimum;
    if (const Json* member = feedMember(*document, "minimumSystemVersion"); member && member->is_string())
        minimum = member->get<std::string>();

    if (!rawBuild) throw DecodeError::invalidJSON();
    // Trimmed before the tests, so " 42 " is accepted and stored as "42", while a build of nothing
    // but spaces counts as missing.
    std::string build(TextTrimming::spaces(*rawBuild));
    if (build.empty()) throw DecodeError::invalidJSON();
    // Digits past the 64-bit range could never be compared with the installed build: no number either.
    if (!isDigits(build) || !signedDecimal(build)) throw DecodeError::buildNotNumeric(build);

    // The addresses are checked before any is moved into the feed, so one disallowed address
    // rejects the feed as a whole.
    checkAddress(url, base, manifest);
    checkAddress(install, base, manifest);
    checkAddress(page, base, manifest);

    UpdateFeed feed;
    feed.version = version.value_or("?");
    feed.build = std::move(build);
    // Text that is no valid date leaves the date empty without failing the feed; a date that isn't
    // a string has already thrown above.
    if (date) feed.date = internetDate(*date);
    feed.bytes = bytes;
    feed.url = nonEmpty(std::move(url));
    feed.install = nonEmpty(std::move(install));
    feed.page = nonEmpty(std::move(page));
    if (minimum) feed.minimumSystemVersion = nonEmpty(std::string(TextTrimming::spacesAndNewlines(*minimum)));
    return feed;
}

bool UpdateFeed::isAllowed(std::string_view address, const std::optional<std::string>& base,
                           const std::optional<std::string>& manifest) {
    if (!isPlainAddress(address)) return false;
    if (!base) return address.starts_with(defaultBase()) || address.starts_with(installScheme);
    if (address.starts_with(manifestInstallPrefix)) {
        // Compared as written, without decoding, so an escaped manifest address matches only a
        // base escaped in the same way.
        std::string_view manifestAddress = address.substr(manifestInstallPrefix.size());
        if (!manifestAddress.starts_with(*base)) return false;
        return !manifest || manifestAddress == *base + *manifest;
    }
    return address.starts_with(*base);
}

// Returns the minimum when the running system is older than it, as text for the caller to show. A
// minimum that OSVersion can't parse imposes no requirement, so the result is none, just as when
// the system is new enough.
std::optional<std::string> UpdateFeed::requiredSystemVersion(const OSVersion& running) const {
    if (!minimumSystemVersion) return std::nullopt;
    auto minimum = OSVersion::parse(*minimumSystemVersion);
    if (!minimum || !(running < *minimum)) return std::nullopt;
    return minimumSystemVersion;
}

std::string UpdateFeed::displayVersion() const {
    return version + " (" + build + ")";
}

// The install link takes precedence over the page. Both are none rather than empty after decode,
// so an empty address in the feed falls through to the next choice.
std::string UpdateFeed::landingURL(const UpdateConfiguration& configuration) const {
    if (install) return *install;
    if (page) return *page;
    return configuration.iosBaseURL();
}

std::string UpdateFeed::landingURL() const {
    return landingURL(UpdateConfiguration::current());
}

// Builds are compared as numbers: installed "99" and offered "100" give newer, where comparing the
// text would put "99" last. If either side is no 64-bit number, the verdict is unknown rather than
// a guess.
UpdateVerdict updateVerdict(std::string_view installed, std::string_view offered) {
    if (installed.empty()) return UpdateVerdict::unknown;
    auto installedBuild = signedDecimal(installed);
    auto offeredBuild = signedDecimal(offered);
    if (!installedBuild || !offeredBuild) return UpdateVerdict::unknown;
    if (*installedBuild < *offeredBuild) return UpdateVerdict::newer;
    if (*installedBuild == *offeredBuild) return UpdateVerdict::current;
    return UpdateVerdict::regressed;
}

// The results are string literals, so the returned view stays valid for the life of the program.
std::string_view verdictName(UpdateVerdict verdict) {
    switch (verdict) {
    case UpdateVerdict::newer:
        return "newer";
    case UpdateVerdict::current:
        return "current";
    case UpdateVerdict::regressed:
        return "regressed";
    case UpdateVerdict::unknown:
        return "unknown";
    }
    return "unknown";
}

} // namespace ota
