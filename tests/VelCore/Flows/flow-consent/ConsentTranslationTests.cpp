/*
 * Exercises the ConsentTranslation helpers on a small Korean form. makeInputs flattens the form
 * into title lines and texts for translation, and parse puts the returned lines back on the
 * sections by position, so both must skip the same untitled sections. sectionTitle recovers a
 * section's own title from a line that was sent with the form title for context. bilingualTitle
 * and titleRuns then join the original and translated form titles.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VelCore/Flows/ConsentTranslation.h"

namespace {

using vel::ConsentTranslation;
using vel::TranslatedSection;

// The four sections cover a plain title, a blank one, a missing one and one padded with spaces.
vel::VelDocument consentForm() {
    vel::VelDocument form;
    form.title = "동의서";
    form.sections = {{"a", std::string("시술 내용"), "내용 본문", std::nullopt},
                     {"b", std::string("  "), "빈 제목 본문", std::nullopt},
                     {"c", std::nullopt, "제목 없는 본문", std::nullopt},
                     {"d", std::string(" 위험 "), "위험 본문", std::nullopt}};
    return form;
}

TEST(ConsentTranslation, InputsSendTitlesInContextAndEveryText) {
    const auto inputs = ConsentTranslation::makeInputs(consentForm());
    // Sections b and c have no usable title and add no line, so three titles stand beside four
    // texts and the two lists don't share indexes.
    EXPECT_EQ(inputs.titles, (std::vector<std::string>{"동의서", "동의서 - 시술 내용", "동의서 - 위험"}));
    EXPECT_EQ(inputs.texts,
              (std::vector<std::string>{"내용 본문", "빈 제목 본문", "제목 없는 본문", "위험 본문"}));
}

struct TitleCase {
    std::string line;
    std::optional<std::string> documentTitle;
    std::string expected;
};

// "Alpha - Beta" resembles the form title on neither side, and the later side wins the tie. The
// hyphen in "Follow-up" has no spaces around it and doesn't split.
TEST(ConsentTranslation, SectionTitlesAreTheSideLessLikeTheFormTitle) {
    const std::vector<TitleCase> cases{
        {"Consent Form - Procedure", "Consent Form", "Procedure"},
        {"Procedure – Consent Form", "Consent Form", "Procedure"},
        {"Consent Form: Risks", "Consent Form", "Risks"},
        {"Follow-up care", "Consent Form", "Follow-up care"},
        {"Consent Form, Risks", "consent form", "Risks"},
        {"Alpha - Beta", "Consent Form", "Beta"},
        {"Consent Form - Procedure", std::nullopt, "Procedure"},
        {"- Procedure", "Consent Form", "Procedure"},
        {"Procedure -", "Consent Form", "Procedure"},
        {"Bản đồng ý ｜ Rủi ro", "Bản đồng ý", "Rủi ro"},
        {"知情同意书：风险", "知情同意书", "风险"},
        {"Procedure", "Consent Form", "Procedure"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(ConsentTranslation::sectionTitle(item.line, item.documentTitle), item.expected)
            << item.line;
}

TEST(ConsentTranslation, SimilarityIsJaccardOverLowerCasedWords) {
    EXPECT_DOUBLE_EQ(ConsentTranslation::similarity("Consent Form", "consent form"), 1.0);
    // One shared word, "form", out of four distinct ones gives 1/4.
    EXPECT_DOUBLE_EQ(ConsentTranslation::similarity("Consent Form", "Form of risks"), 0.25);
    // Neither text has a word, so the union is empty and the result is 0 rather than a division by
    // zero.
    EXPECT_DOUBLE_EQ(ConsentTranslation::similarity("", "  - "), 0.0);
}

TEST(ConsentTranslation, ParsingKeepsWhatCameBackAndLeavesTheRestOut) {
    const auto form = consentForm();
    // Title 1 belongs to a and title 2 to d. Section c gets a blank text and d none at all, so
    // both are left out, d despite its translated title.
    const ConsentTranslation::Inputs translated{
        {" Consent Form \n", "Consent Form - Procedure", "Consent Form - Risks"},
        {" Procedure text ", "Blank title text", "   "}};
    const auto parsed = ConsentTranslation::parse(form, translated);
    EXPECT_EQ(parsed.title, "Consent Form");
    EXPECT_EQ(parsed.sections,
              (std::map<std::string, TranslatedSection>{{"a", {"Procedure", "Procedure text"}},
                                                        {"b", {std::nullopt, "Blank title text"}}}));
    // A blank form title still holds its place in the list, so a keeps the title after it.
    const auto blankTitle = ConsentTranslation::parse(form, {{"", "Consent Form - Procedure"}, {"x"}});
    EXPECT_FALSE(blankTitle.title);
    EXPECT_EQ(blankTitle.sections.at("a").title, "Procedure");
}

TEST(ConsentTranslation, BilingualTitleFallsBackToEnglish) {
    const auto form = consentForm();
    EXPECT_EQ(ConsentTranslation::bilingualTitle(form, std::nullopt), "동의서 / Consent Form");
    EXPECT_EQ(ConsentTranslation::bilingualTitle(form, "Phiếu đồng ý"), "동의서 / Phiếu đồng ý");
    // The fallback run is tagged "en" although "vi" was asked for, because its text is English.
    const auto runs = ConsentTranslation::titleRuns("동의서", std::nullopt, "vi");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, "동의서 / ");
    EXPECT_FALSE(runs[0].language);
    EXPECT_EQ(runs[1].text, "Consent Form");
    EXPECT_EQ(runs[1].language, "en");
    EXPECT_EQ(ConsentTranslation::titleRuns("동의서", "Phiếu", "vi")[1].language, "vi");
}

} // namespace
