#include "VelCore/Flows/BriefingSpokenTimes.h"

#include <optional>

#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/Regex.h"

namespace vel {

namespace {

// The number of one or two ASCII or full-width digits (０-９, as Korean input methods type them); none for
// other digits, which are left as they stand.
std::optional<int> clockNumber(std::string_view digits) {
    int value = 0;
    int count = 0;
    while (!digits.empty()) {
        int digit = 0;
        if (digits[0] >= '0' && digits[0] <= '9') {
            digit = digits[0] - '0';
            digits.remove_prefix(1);
        } else if (digits.size() >= 3 && digits.substr(0, 2) == "\xEF\xBC" &&
                   static_cast<unsigned char>(digits[2]) >= 0x90 &&
                   static_cast<unsigned char>(digits[2]) <= 0x99) {
            digit = static_cast<unsigned char>(digits[2]) - 0x90;
            digits.remove_prefix(3);
        } else {
            return std::nullopt;
        }
        value = value * 10 + digit;
        ++count;
    }
    if (count == 0 || count > 2) return std::nullopt;
    return value;
}

// The written 오전 or 오후 at the start of a prefix group, if any.
std::string_view writtenHalf(std::string_view prefix) {
    constexpr std::string_view morning = "오전", afternoon = "오후";
    if (prefix.starts_with(morning)) return morning;
    if (prefix.starts_with(afternoon)) return afternoon;
    return {};
}

const quarn::Regex& colonTimes() {
    static const quarn::Regex pattern(R"((?:오전\s*|오후\s*)?\b(\d{1,2})[:：](\d{2})\b)",
                                      quarn::Regex::Options{.unicodeWordBoundaries = true});
    return pattern;
}

const quarn::Regex& wholeHours() {
    static const quarn::Regex pattern(R"((오전\s*|오후\s*)?\b(\d{1,2})시(?!간))",
                                      quarn::Regex::Options{.unicodeWordBoundaries = true});
    return pattern;
}

bool startsWithSyllable(std::string_view text) {
    // U+AC00 … U+D7A3 are three bytes led by 0xEA … 0xED.
    if (text.size() < 3) return false;
    const auto lead = static_cast<unsigned char>(text[0]);
    return lead >= 0xEA && lead <= 0xED;
}

struct AttachedParticle {
    quarn::Particle kind;
    size_t length;
};

// A particle written right after a time, agreeing with how the written time ends ("9:05와"): one that
// ends there (no syllable follows, so it is not the start of a word like "가게").
std::optional<AttachedParticle> attachedParticle(std::string_view after) {
    using quarn::Particle;
    static constexpr std::pair<std::string_view, Particle> forms[] = {
        {"으로", Particle::direction}, {"로", Particle::direction},     {"이", Particle::subject},
        {"가", Particle::subject},     {"은", Particle::topic},         {"는", Particle::topic},
        {"을", Particle::object},      {"를", Particle::object},        {"과", Particle::conjunction},
        {"와", Particle::conjunction}};
    for (const auto& [form, kind] : forms) {
        if (!after.starts_with(form)) continue;
        if (startsWithSyllable(after.substr(form.size()))) return std::nullopt;
        return AttachedParticle{kind, form.size()};
    }
    return std::nullopt;
}

// Each match replaced by what `rewrite` gives (none: left as it is); the text between stays. A particle
// right after a replaced time is made to agree with the spoken words ("9:05와" → "오전 9시 5분과").
template <typename Rewrite>
std::string rewritten(std::string_view text, const quarn::Regex& pattern, Rewrite rewrite) {
    std::string out;
    size_t done = 0;
    for (const auto& match : pattern.findAll(text).matches) {
        const auto range = match.range();
        if (range.begin < done) continue;
        out.append(text.substr(done, range.begin - done));
        const std::optional<std::string> replacement = rewrite(match);
        done = range.end;
        if (!replacement) {
            out.append(range.in(text));
            continue;
        }
        out.append(*replacement);
        if (const auto particle = attachedParticle(text.substr(done))) {
            out.append(quarn::particleFor(*replacement, particle->kind));
            done += particle->length;
        }
    }
    out.append(text.substr(done));
    return out;
}

} // namespace

std::string spokenTime(int hour, int minute) {
    std::string text =
        hour > 11 ? "오후 " + std::to_string(hour == 12 ? 12 : hour - 12) : "오전 " + std::to_string(hour);
    text += "시";
    if (minute != 0) text += " " + std::to_string(minute) + "분";
    return text;
}

std::string spokenTimes(std::string_view text) {
    const std::string colon =
        rewritten(text, colonTimes(), [&](const quarn::RegexMatch& match) -> std::optional<std::string> {
            const auto hour = clockNumber(match.groupText(text, 1));
            const auto minute = clockNumber(match.groupText(text, 2));
            if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
            const std::string_view whole = match.range().in(text);
            const std::string_view half = writtenHalf(whole);
            if (half.empty() || *hour >= 13) return spokenTime(*hour, *minute);
            // A written 오전 or 오후 is what the writer meant: keep it rather than guess from the hour. 오후
            // 0 is no time of day and stays as written.
            if (*hour == 0 && half == "오후") return std::nullopt;
            std::string spoken = std::string(half) + " " + std::to_string(*hour) + "시";
            if (*minute != 0) spoken += " " + std::to_string(*minute) + "분";
            return spoken;
        });
    return rewritten(colon, wholeHours(), [&](const quarn::RegexMatch& match) -> std::optional<std::string> {
        const auto hour = clockNumber(match.groupText(colon, 2));
        if (!hour || *hour == 0 || *hour > 23) return std::nullopt;
        if (*hour >= 13) return "오후 " + std::to_string(*hour - 12) + "시";
        if (match.group(1)) return std::nullopt;
        return (*hour >= 9 && *hour <= 11 ? "오전 " : "오후 ") + std::to_string(*hour) + "시";
    });
}

} // namespace vel
