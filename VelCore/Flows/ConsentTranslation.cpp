/*
 * Builds the lists of texts that go to the translator and turns the returned lists back into a
 * title and sections keyed by id. The lists carry no ids, so position is the only link: both
 * makeInputs and parse walk the titled sections through titledSections, and the nth of them owns
 * title line n + 1. The form passed to parse must therefore have the same sections, in the same
 * order, as the one passed to makeInputs. Each returned title line goes through sectionTitle,
 * which relies on similarity to tell the section's heading from the form's title.
 */
#include "VelCore/Flows/ConsentTranslation.h"

#include <set>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "QuarnSupport/Regex.h"
#include "QuarnSupport/Unicode.h"

namespace vel {

namespace {

// White space and line ends at both ends removed; `alsoPunctuation` removes punctuation too.
std::string consentTrimmed(std::string_view text, bool alsoPunctuation = false) {
    auto strips = [alsoPunctuation](UChar32 character) {
        return u_isUWhiteSpace(character) || (alsoPunctuation && u_ispunct(character));
    };
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 character;
        U8_NEXT(bytes, next, length, character);
        // A malformed byte sequence decodes to a negative value and ends the trimming, so broken
        // bytes are kept rather than dropped.
        if (character < 0 || !strips(character)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 character;
        // `begin` is the lower bound, so the backward scan does not enter what the first loop has
        // already removed.
        U8_PREV(bytes, begin, previous, character);
        if (character < 0 || !strips(character)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

bool isBlankText(std::string_view text) {
    return consentTrimmed(text).empty();
}

const quarn::Regex& consentSeparator() {
    // A plain hyphen needs white space on at least one side, so "follow-up" stays whole while
    // "Surgery -Risks" splits. The other dashes, colons and bars split with or without spaces.
    static const quarn::Regex separator(R"(\s+-\s*|\s*-\s+|\s*[–—―－:：|｜]\s*)");
    return separator;
}

std::set<std::string> consentWords(std::string_view text) {
    std::set<std::string> words;
    // The root locale keeps the lower-casing, and with it the similarity scores, independent of
    // the machine's language setting.
    const icu::UnicodeString lower =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
            .toLower(icu::Locale::getRoot());
    icu::UnicodeString word;
    auto flush = [&] {
        if (word.isEmpty()) return;
        std::string utf8;
        word.toUTF8String(utf8);
        words.insert(std::move(utf8));
        word.remove();
    };
    for (int32_t index = 0; index < lower.length();) {
        const UChar32 character = lower.char32At(index);
        if (u_isalnum(character)) {
            word.append(character);
        } else {
            flush();
        }
        // Moves by a whole code point; a step of one unit would land inside a surrogate pair.
        index = lower.moveIndex32(index, 1);
    }
    // The last word has no separator after it and would be lost without this call.
    flush();
    return words;
}

// Sections that carry a title, as makeInputs sends them.
std::vector<const VelDocument::Section*> titledSections(const VelDocument& form) {
    // The pointers lead into `form.sections` and hold only while the form lives unchanged.
    std::vector<const VelDocument::Section*> titled;
    for (const auto& section : form.sections) {
        if (section.title && !isBlankText(*section.title)) titled.push_back(&section);
    }
    return titled;
}

// True when `text` begins with `prefix`, letter case aside; `rest` gets what follows.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix, std::string& rest) {
    const icu::UnicodeString whole =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString start =
        icu::UnicodeString::fromUTF8(icu::StringPiece(prefix.data(), static_cast<int32_t>(prefix.size())));
    if (start.isEmpty() || whole.length() < start.length()) return false;
    if (whole.caseCompare(0, start.length(), start, U_FOLD_CASE_DEFAULT) != 0) return false;
    // toUTF8String appends, so old content has to go first. When the function returns false,
    // `rest` is left as it was.
    rest.clear();
    whole.tempSubString(start.length()).toUTF8String(rest);
    return true;
}

} // namespace

ConsentTranslation::Inputs ConsentTranslation::makeInputs(const VelDocument& form) {
    Inputs inputs;
    // Goes in even when blank, because parse takes entry 0 as the form's title and counts section
    // titles from 1.
    inputs.titles.push_back(form.title);
    for (const auto* section : titledSections(form))
        inputs.titles.push_back(form.title + " - " + consentTrimmed(*section->title));
    for (const auto& section : form.sections)
        inputs.texts.push_back(section.text);
    return inputs;
}

ConsentTranslation::Parsed ConsentTranslation::parse(const VelDocument& form, const Inputs& translated) {
    Parsed parsed;
    // Set before the loop below, since sectionTitle measures each line against the translated form
    // title.
    if (!translated.titles.empty() && !isBlankText(translated.titles[0]))
        parsed.title = consentTrimmed(translated.titles[0]);
    std::map<std::string, std::string> titles;
    const auto titled = titledSections(form);
    for (size_t index = 0; index < titled.size(); ++index) {
        // A list that came back short leaves the remaining sections without a title instead of
        // failing.
        if (index + 1 >= translated.titles.size()) break;
        const std::string line = consentTrimmed(translated.titles[index + 1]);
        if (line.empty()) continue;
        std::string title = sectionTitle(line, parsed.title);
        if (!title.empty()) titles[titled[index]->id] = std::move(title);
    }
    for (size_t index = 0; index < form.sections.size() && index < translated.texts.size(); ++index) {
        const std::string text = consentTrimmed(translated.texts[index]);
        // A section with blank text is left out entirely, even if its title was translated.
        if (text.empty()) continue;
        const std::string& id = form.sections[index].id;
        const auto title = titles.find(id);
        parsed.sections[id] = TranslatedSection{
            title == titles.end() ? std::nullopt : std::optional<std::string>(title->second), text};
    }
    return parsed;
}

std::string ConsentTranslation::sectionTitle(std::string_view line,
                                             const std::optional<std::string>& documentTitle) {
    // Just the first separator divides the line; later ones stay inside the right-hand side.
    const auto search = consentSeparator().findAll(line, 1);
    if (!search.matches.empty()) {
        const quarn::RegexRange range = search.matches.front().range();
        const std::string before = consentTrimmed(line.substr(0, range.begin));
        const std::string after = consentTrimmed(line.substr(range.end));
        if (before.empty()) return after;
        if (after.empty()) return before;
        if (!documentTitle) return after;
        // With the title "Surgery Consent", the line "Surgery Consent - Risks" scores 1 on the
        // left and 0 on the right, so "Risks" is kept; if the translator swapped the sides, the
        // left one wins. A tie goes to the right, where makeInputs puts the section title.
        return similarity(before, *documentTitle) < similarity(after, *documentTitle) ? before : after;
    }
    if (documentTitle) {
        std::string rest;
        if (startsWithIgnoringCase(line, *documentTitle, rest)) {
            // Handles a translation that lost the separator: "Surgery Consent (Risks)" leaves "
            // (Risks)", and removing punctuation gives "Risks". If nothing remains, the whole line
            // is returned below.
            rest = consentTrimmed(rest, true);
            if (!rest.empty()) return rest;
        }
    }
    return std::string(line);
}

double ConsentTranslation::similarity(std::string_view a, std::string_view b) {
    const auto first = consentWords(a);
    const auto second = consentWords(b);
    size_t both = 0;
    for (const auto& word : first)
        both += second.count(word);
    // "Consent for Surgery" and "Surgery Consent" share 2 words, so 3 + 2 - 2 = 3 and the result
    // is 2/3. Two texts without words would divide by zero, hence the 0.0.
    const size_t either = first.size() + second.size() - both;
    return either == 0 ? 0.0 : static_cast<double>(both) / static_cast<double>(either);
}

std::vector<TextPart> ConsentTranslation::titleRuns(const std::string& title,
                                                    const std::optional<std::string>& translated,
                                                    const std::string& language) {
    if (translated) return {{title + " / ", std::nullopt}, {*translated, language}};
    return {{title + " / ", std::nullopt}, {"Consent Form", std::string("en")}};
}

std::string ConsentTranslation::bilingualTitle(const VelDocument& form,
                                               const std::optional<std::string>& translated) {
    // Gives the same characters as the joined runs of titleRuns for this form, but without the
    // language tags.
    return form.title + " / " + translated.value_or("Consent Form");
}

} // namespace vel
