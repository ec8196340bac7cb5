/*
 * Runs catalog content types through JSON in both directions: text is decoded into a value, fields
 * are compared, and encodeValue's result is checked against the parsed source text. Failing input
 * goes through contentFailure, which turns the thrown error into a string, so the exact Korean
 * wording and the coding path are part of what is checked. Absent, null and empty values are kept
 * apart throughout, because equality, hashing and the encoded output depend on the difference. The
 * two long JSON constants serve several tests and are also used as a valid base in which a single
 * thing is then broken.
 */
#include <gtest/gtest.h>

#include <string>

#include "VelCore/Catalog/AudioScript.h"
#include "VelCore/Catalog/CatalogJSON.h"
#include "VelCore/Catalog/Corpus.h"
#include "VelCore/Catalog/SampleSet.h"
#include "VelCore/Catalog/Step.h"
#include "VelCore/Catalog/Story.h"
#include "VelCore/Catalog/VelDocument.h"
#include "VelCore/Catalog/VelPackage.h"

namespace {

using nlohmann::json;
using vel::CatalogJSON::decode;
using vel::coding::encodeValue;

// The description of the error that decoding `text` as T fails with.
template <typename T> std::string contentFailure(const std::string& text) {
    // Only DecodingError is turned into text; another exception type leaves the helper and fails
    // the calling test. When decoding succeeds the result is "decoded", so a test that expected an
    // error shows that word in its mismatch.
    try {
        decode<T>(text);
    } catch (const vel::DecodingError& error) {
        return error.what();
    }
    return "decoded";
}

// The optional parts promiseScenarios, source and principles are all filled in here, so a field
// that encoding forgets shows up as a difference in the round trip.
const char* const fullPackage = R"({"id": "clinic", "title": "치과", "icon": "cross", "color": "teal",
    "pitch": "전화가 줄어요", "pains": ["전화 폭주"], "promises": ["자동 정리"],
    "promiseScenarios": {"자동 정리": ["clinic-call"]},
    "source": {"title": "현장 인터뷰", "url": "https://example.com/case", "note": "2025년"},
    "principles": ["환자 정보는 밖으로 나가지 않는다"], "scenarios": ["clinic-call", "clinic-consent"]})";

TEST(VelPackage, RoundTripsEveryField) {
    auto package = decode<vel::VelPackage>(fullPackage);
    EXPECT_EQ(package.id, "clinic");
    ASSERT_TRUE(package.source);
    EXPECT_EQ(package.source->url, "https://example.com/case");
    ASSERT_TRUE(package.promiseScenarios);
    // The key is one of the entries of promises, and its value lists scenario ids.
    EXPECT_EQ(package.promiseScenarios->at("자동 정리"), std::vector<std::string>{"clinic-call"});
    // Comparing parsed values rather than strings makes key order and whitespace irrelevant, while
    // a lost, added or changed field still fails.
    EXPECT_EQ(encodeValue(package), json::parse(fullPackage));
    // Going through dump() checks that the encoder's own text can be read back, and that equality
    // holds between two separately decoded values.
    EXPECT_EQ(decode<vel::VelPackage>(encodeValue(package).dump()), package);
}

TEST(VelPackage, AbsentOptionalsStayAbsentAndAreLeftOut) {
    // principles is null and promiseScenarios is missing; both have to decode to an empty
    // optional. The nested source likewise has a title and no url.
    const char* text = R"({"id": "cafe", "title": "카페", "icon": "cup", "color": "brown", "pitch": "p",
        "pains": [], "promises": [], "source": {"title": "t"}, "principles": null, "scenarios": []})";
    auto package = decode<vel::VelPackage>(text);
    EXPECT_FALSE(package.principles);
    EXPECT_FALSE(package.promiseScenarios);
    EXPECT_FALSE(package.source->url);
    json encoded = encodeValue(package);
    // An empty optional is dropped on encoding, so the null that was read for principles does not
    // come back as null.
    EXPECT_FALSE(encoded.contains("principles"));
    EXPECT_EQ(encoded["source"], json::parse(R"({"title": "t"})"));
    auto withEmpty = package;
    // A present but empty list is a different value from no list, so equality must look at whether
    // the optional is set and not just at its elements.
    withEmpty.principles = std::vector<std::string>{};
    EXPECT_NE(withEmpty, package);
    // Two independent decodes of the same text must hash alike, as hashing has to agree with
    // equality.
    EXPECT_EQ(package.hash(), decode<vel::VelPackage>(text).hash());
}

TEST(VelPackage, ErrorsNameThePath) {
    // For a missing key the message is the path of the enclosing object, a dot, and the key. At
    // the root that path is empty, which is why the text begins with a dot. Other required keys
    // are missing too, so this also pins that id is looked up first.
    EXPECT_EQ(contentFailure<vel::VelPackage>(R"({"title": "x"})"), ".id 없음");
    // The first element is valid, so decoding gets as far as position 1. There id is present and
    // title is the first key found missing.
    EXPECT_EQ(
        contentFailure<std::vector<vel::VelPackage>>(std::string("[") + fullPackage + R"(, {"id": "b"}])"),
        "[1].title 없음");
    // A null list element counts as a missing value, not as a wrong type. The path joins the field
    // and the position with a dot, giving "pains.[0]".
    EXPECT_EQ(contentFailure<vel::VelPackage>(
                  R"({"id": "a", "title": "t", "icon": "i", "color": "c", "pitch": "p", "pains": [null],
                      "promises": [], "scenarios": []})"),
              "pains.[0] 값 없음");
    // A null required field is reported differently from a missing one: "title 값 없음" has the key
    // in the path, whereas a missing key would read ".title 없음".
    EXPECT_EQ(contentFailure<vel::VelPackage>(
                  R"({"id": "a", "title": null, "icon": "i", "color": "c", "pitch": "p", "pains": [],
                      "promises": [], "scenarios": []})"),
              "title 값 없음");
    // A type mismatch names both the expected kind and the kind found, here an array expected and
    // a string given.
    EXPECT_EQ(contentFailure<vel::VelPackage>(
                  R"({"id": "a", "title": "t", "icon": "i", "color": "c", "pitch": "p", "pains": [],
                      "promises": [], "scenarios": "s1"})"),
              "scenarios 형식이 다름 — 배열이어야 한다 (문자열이다)");
    // With an empty path the separator stays, so the message starts with a space.
    EXPECT_EQ(contentFailure<vel::VelPackage>("[]"), " 형식이 다름 — 객체여야 한다 (배열이다)");
}

TEST(StepAndStory, DecodeAndCompare) {
    auto steps = decode<std::vector<vel::Step>>(R"([{"title": "받기", "note": "전화를 받는다"}])");
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the comma inside the braces.
    EXPECT_EQ(steps.at(0), (vel::Step{"받기", "전화를 받는다"}));
    EXPECT_EQ(
        contentFailure<std::vector<vel::Step>>(R"([{"title": "a", "note": "b"}, {"title": "c", "note": 4}])"),
        "[1].note 형식이 다름 — 문자열이어야 한다 (숫자다)");
    auto story = decode<vel::Story>(R"({"quote": "전화가 너무 많아요", "source": "원장"})");
    EXPECT_EQ(encodeValue(story), json::parse(R"({"quote": "전화가 너무 많아요", "source": "원장"})"));
    EXPECT_EQ(contentFailure<vel::Story>(R"({"quote": "q"})"), ".source 없음");
}

TEST(SampleSet, JudgeSetWithoutItemsKeepsThemAbsent) {
    // items is not given at all; the encoded form below must not gain an empty items list.
    auto set = decode<vel::SampleSet>(R"({"id": "j", "kind": "judge", "title": "판정"})");
    EXPECT_EQ(set.kind, vel::SampleSet::Kind::judge);
    EXPECT_FALSE(set.items);
    EXPECT_EQ(encodeValue(set), json::parse(R"({"id": "j", "kind": "judge", "title": "판정"})"));
}

TEST(SampleSet, CarriesItemsAndFreeParams) {
    // params holds free-form JSON: a number, a list and a nested object. The null under deep is
    // data and has to survive encoding, unlike a null in an optional field.
    const char* text = R"({"id": "d", "kind": "dataset", "title": "장부", "generator": "ledger",
        "params": {"months": 3, "shops": ["a", "b"], "deep": {"x": null}},
        "items": [{"id": "c1", "title": "통화 1", "transcript": "여보세요", "truth": {"intent": "예약"}}]})";
    auto set = decode<vel::SampleSet>(text);
    ASSERT_TRUE(set.params);
    // The number's text form is "3", without a decimal part.
    EXPECT_EQ(set.params->get("months")->text(), "3");
    EXPECT_EQ(encodeValue(set), json::parse(text));
    EXPECT_EQ(decode<vel::SampleSet>(encodeValue(set).dump()), set);
}

TEST(SampleSet, UnknownKindIsCorrupted) {
    // The path names the field and the message quotes the rejected raw value as it was written.
    EXPECT_EQ(contentFailure<vel::SampleSet>(R"({"id": "a", "kind": "Audio", "title": "t"})"),
              "kind — 알 수 없는 값 \"Audio\"");
    EXPECT_EQ(vel::enumFromRawValue<vel::SampleSet::Kind>("scans"), vel::SampleSet::Kind::scans);
    EXPECT_EQ(vel::rawValue(vel::SampleSet::Kind::dataset), "dataset");
}

// The three turns cover an absent pause, an explicit 0 and a fraction. Only leftLabel is given, so
// rightLabel must come out empty.
const char* const callScript =
    R"({"id": "call-1", "title": "예약 전화", "layout": "stereo", "leftLabel": "직원",
    "speakers": {"s": {"name": "직원", "side": "left", "voice": "staff"},
                 "c": {"name": "손님", "side": "right", "voice": "elder"}},
    "turns": [{"who": "s", "text": "네, 밝은치과입니다."}, {"who": "c", "text": "예약하려고요.", "pause": 0},
              {"who": "s", "text": "언제가 좋으세요?", "pause": 0.4}]})";

TEST(AudioScript, OptionalPauseAndFullText) {
    auto script = decode<vel::AudioScript>(callScript);
    EXPECT_FALSE(script.turns[0].pause);
    // An explicit zero must stay set: an empty optional would compare unequal to 0.0, so this
    // separates turn 1 from turn 0.
    EXPECT_EQ(script.turns[1].pause, 0.0);
    EXPECT_EQ(script.speakers.at("c").voice, quarn::VoiceKind::elder);
    EXPECT_EQ(script.speakers.at("s").side, vel::AudioScript::Side::left);
    EXPECT_FALSE(script.rightLabel);
    // Turn texts are joined in order by one space, without speaker names.
    EXPECT_EQ(script.fullText(), "네, 밝은치과입니다. 예약하려고요. 언제가 좋으세요?");
    // The pause written as 0 may come back as 0.0, since the JSON library compares integer and
    // floating numbers by value.
    EXPECT_EQ(encodeValue(script), json::parse(callScript));
}

TEST(AudioScript, SpeakersCompareAsAMap) {
    auto script = decode<vel::AudioScript>(callScript);
    // The JSON library keeps object keys sorted, so the dumped text lists speaker c before s,
    // whereas callScript has s first. Equality and hash must not notice.
    json reordered = json::parse(callScript);
    json speakers = json::object();
    speakers["c"] = reordered["speakers"]["c"];
    speakers["s"] = reordered["speakers"]["s"];
    reordered["speakers"] = speakers;
    EXPECT_EQ(decode<vel::AudioScript>(reordered.dump()), script);
    EXPECT_EQ(decode<vel::AudioScript>(reordered.dump()).hash(), script.hash());
    auto louder = script;
    // The first turn had no pause; setting it to zero must make the scripts unequal.
    louder.turns[0].pause = 0.0;
    EXPECT_NE(louder, script);
}

TEST(AudioScript, AnUnknownVoiceFailsTheWholeScript) {
    // Each case below starts from a valid script and breaks one value, so the reported path can
    // come only from that change. The voice is simply overwritten the second time.
    json text = json::parse(callScript);
    text["speakers"]["c"]["voice"] = "robot";
    EXPECT_EQ(contentFailure<vel::AudioScript>(text.dump()), "speakers.c.voice — 알 수 없는 값 \"robot\"");
    // Raw values are case sensitive: "elder" decodes in the unchanged script, "Elder" does not.
    text["speakers"]["c"]["voice"] = "Elder";
    EXPECT_EQ(contentFailure<vel::AudioScript>(text.dump()), "speakers.c.voice — 알 수 없는 값 \"Elder\"");
    text = json::parse(callScript);
    text["layout"] = "quad";
    EXPECT_EQ(contentFailure<vel::AudioScript>(text.dump()), "layout — 알 수 없는 값 \"quad\"");
    text = json::parse(callScript);
    // A number inside quotes is not converted, so the string fails as a type mismatch.
    text["turns"][2]["pause"] = "0.4";
    EXPECT_EQ(contentFailure<vel::AudioScript>(text.dump()),
              "turns.[2].pause 형식이 다름 — 숫자여야 한다 (문자열이다)");
    text = json::parse(callScript);
    text["speakers"] = json::array();
    EXPECT_EQ(contentFailure<vel::AudioScript>(text.dump()),
              "speakers 형식이 다름 — 객체여야 한다 (배열이다)");
}

TEST(Corpus, DecodesAndRequiresEvals) {
    const char* text = R"({"id": "manual", "title": "안내서", "docs": [{"id": "d1", "title": "진료 시간",
        "kind": "안내", "text": "평일 9시부터"}], "evals": [{"q": "몇 시에 여나요?", "expect": ["d1"]}]})";
    auto corpus = decode<vel::Corpus>(text);
    EXPECT_FALSE(corpus.note);
    EXPECT_EQ(corpus.evals.at(0), (vel::Corpus::Eval{"몇 시에 여나요?", {"d1"}}));
    EXPECT_EQ(encodeValue(corpus), json::parse(text));
    // Removing just this key from text that decoded above proves that evals is required, while
    // note may be missing.
    json withoutEvals = json::parse(text);
    withoutEvals.erase("evals");
    EXPECT_EQ(contentFailure<vel::Corpus>(withoutEvals.dump()), ".evals 없음");
    EXPECT_EQ(contentFailure<vel::Corpus>(R"({"title": "t", "docs": [], "evals": []})"), ".id 없음");
    EXPECT_EQ(contentFailure<vel::Corpus>("[]"), " 형식이 다름 — 객체여야 한다 (배열이다)");
}

TEST(VelDocument, FullTextJoinsSections) {
    auto document = decode<vel::VelDocument>(R"({"id": "consent", "title": "동의서", "kind": "동의서",
        "intro": "읽어 주세요", "truth": {"names": ["홍길동"]},
        "sections": [{"id": "s1", "title": "목적", "text": "임플란트 시술"},
                     {"id": "s2", "text": "부작용 안내", "truth": ["출혈"]}]})");
    // A section's title and text are separated by one newline and sections by a blank line. The
    // second section has no title, so its text follows the blank line directly.
    EXPECT_EQ(document.fullText(), "목적\n임플란트 시술\n\n부작용 안내");
    // An empty title that is present still brings its own newline, so three newlines now stand
    // between the sections instead of two.
    document.sections[1].title = "";
    EXPECT_EQ(document.fullText(), "목적\n임플란트 시술\n\n\n부작용 안내");
    // Without sections the result is empty, although the document still has a title and an intro:
    // neither is part of the full text.
    document.sections.clear();
    EXPECT_EQ(document.fullText(), "");
}

} // namespace
