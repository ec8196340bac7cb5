/*
 * Pins down how a schema value describes, repairs and judges a model's answer. One schema is
 * rendered as JSON Schema text, as a JSON object, as a short shape hint and as a generation
 * schema, and the tests hold these to exact results. On the answer side, conform forces a value
 * into the schema's shape, while typeProblem, choiceProblem, blankText and wordlessText report
 * what conform would hide or leave standing. The tests share no state: item() builds a fresh
 * schema on each call, and equality and hashing go by content.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "QuarnAI/Engines/OutputSchema.h"

using namespace quarn;

namespace {

using Property = OutputSchema::Property;

// Sample with one required, described text and one optional integer without a description. Flags,
// order and wording matter: SchemaTexts spells them out in its expected strings, and Conform
// relies on a missing b becoming null, so a change here must be carried into those tables.
OutputSchema item() {
    return OutputSchema::object("Item", {Property("a", OutputSchema::text(), "설명"),
                                         Property("b", OutputSchema::integer(), std::nullopt, true)});
}

// Uses EXPECT because GoogleTest's fatal ASSERT macros work only in functions that return void.
// Malformed text marks the test as failed, prints the text and yields a default JSONValue, and the
// caller runs on with that.
JSONValue json(const char* text) {
    auto value = JSONValue::parse(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(JSONValue());
}

// The comparison is on exact text, so spacing, key order and escaping count. A description follows
// the keys of the property's own type, an optional property is left out of required, required is
// written even when empty, and an object's name does not appear in the text.
TEST(OutputSchema, SchemaTexts) {
    struct Case {
        OutputSchema schema;
        std::string expected;
    };
    // A minimum of 0 is a real bound and must be written, so it cannot double as the mark for no
    // minimum. An empty choice still renders here, with an empty enum; it is refused later, by
    // generationSchema.
    const Case cases[] = {
        {OutputSchema::text(), R"({"type":"string"})"},
        {OutputSchema::integer(), R"({"type":"integer"})"},
        {OutputSchema::integer(0), R"({"type":"integer","minimum":0})"},
        {OutputSchema::number(), R"({"type":"number"})"},
        {OutputSchema::boolean(), R"({"type":"boolean"})"},
        {OutputSchema::choice({"예", "아니오"}), R"({"type":"string","enum":["예","아니오"]})"},
        {OutputSchema::choice({}), R"({"type":"string","enum":[]})"},
        {item(),
         R"({"type":"object","properties":{"a":{"type":"string","description":"설명"},"b":{"type":"integer"}},"required":["a"]})"},
        {OutputSchema::object("Empty", {}), R"({"type":"object","properties":{},"required":[]})"},
        {OutputSchema::array(item()),
         R"({"type":"array","items":{"type":"object","properties":{"a":{"type":"string","description":"설명"},"b":{"type":"integer"}},"required":["a"]}})"},
        {OutputSchema::object("Tags", {Property("tags", OutputSchema::array(OutputSchema::text()), "태그")}),
         R"({"type":"object","properties":{"tags":{"type":"array","items":{"type":"string"},"description":"태그"}},"required":["tags"]})"},
        {OutputSchema::object("Q", {Property("q", OutputSchema::choice({"a/b"}), "말 \"인용\"\n줄\\끝")}),
         R"({"type":"object","properties":{"q":{"type":"string","enum":["a/b"],"description":"말 \"인용\"\n줄\\끝"}},"required":["q"]})"},
        {OutputSchema::object("Opt", {Property("x", OutputSchema::number(), std::nullopt, true)}),
         R"({"type":"object","properties":{"x":{"type":"number"}},"required":[]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.schema.jsonSchemaText(), c.expected);
}

TEST(OutputSchema, JSONObjectHoldsTheSameSchema) {
    auto schema =
        OutputSchema::object("Note", {Property("kind", OutputSchema::choice({"검진", "치료"}), "종류"),
                                      Property("rows", OutputSchema::array(item()), std::nullopt, true),
                                      Property("ok", OutputSchema::boolean())});
    // Parsing the text back ties the two renderings together: a key added to one and forgotten in
    // the other fails here.
    EXPECT_EQ(schema.jsonObject(), json(schema.jsonSchemaText().c_str()));
    // Compared with a literal as well, since two renderings could agree on the same mistake. With
    // no members, properties must still be an object and required an array.
    EXPECT_EQ(
        OutputSchema::object("Empty", {}).jsonObject(),
        JSONValue::object(
            {{"type", "object"}, {"properties", JSONValue::Object{}}, {"required", JSONValue::Array{}}}));
}

TEST(OutputSchema, Conform) {
    auto listOfStrings = OutputSchema::array(OutputSchema::text());
    // Gives the null and plain-text cases two required members to fill: t becomes "" and xs
    // becomes [], so the declared shape comes out even when no object came in.
    auto textAndList =
        OutputSchema::object("T", {Property("t", OutputSchema::text()), Property("xs", listOfStrings)});
    struct Case {
        const char* what;
        OutputSchema schema;
        JSONValue answer;
        JSONValue expected;
    };
    // A value that cannot be read becomes its kind's fallback: null for numbers, false for
    // booleans, "" for texts, [] for lists. Readable text is converted: "3,000" gives 3000 and "
    // 1,234.5 " gives 1234.5, but "12원" carries a unit and gives null. As an integer, 2.5 becomes
    // 3, so a fraction can no longer be seen after this step.
    const Case cases[] = {
        {"object keeps declared members only", item(), json(R"({"a": "1", "x": true})"),
         json(R"({"a": "1", "b": null})")},
        {"yes word as boolean", OutputSchema::boolean(), JSONValue("네"), JSONValue(true)},
        {"예 as boolean", OutputSchema::boolean(), JSONValue("예"), JSONValue(true)},
        {"number is not a boolean", OutputSchema::boolean(), JSONValue(1), JSONValue(false)},
        {"null as boolean", OutputSchema::boolean(), JSONValue(), JSONValue(false)},
        {"grouped digits as integer", OutputSchema::integer(), JSONValue("3,000"), JSONValue(3000)},
        {"integer rounds", OutputSchema::integer(), JSONValue(2.5), JSONValue(3)},
        {"unit makes no integer", OutputSchema::integer(), JSONValue("12원"), JSONValue()},
        {"number from text", OutputSchema::number(), JSONValue(" 1,234.5 "), JSONValue(1234.5)},
        {"number from array", OutputSchema::number(), json("[1]"), JSONValue()},
        {"string stays", OutputSchema::text(), JSONValue("그대로"), JSONValue("그대로")},
        {"null string", OutputSchema::text(), JSONValue(), JSONValue("")},
        // Values of another type are refused before an answer is conformed (typeProblem); none becomes text.
        {"number is no string", OutputSchema::text(), JSONValue(12), JSONValue("")},
        {"object is no string", OutputSchema::text(), json(R"({"b": 1, "a": [2, 3.5]})"), JSONValue("")},
        {"string cleaned", OutputSchema::text(), JSONValue("\uFEFF\u001b[1m굵게\u0007"), JSONValue("굵게")},
        {"no content is empty", OutputSchema::text(OutputSchema::Empty::allowed), JSONValue("\u3164\u2060 ."),
         JSONValue("")},
        {"a placeholder stays where nothing is allowed", OutputSchema::text(OutputSchema::Empty::allowed),
         JSONValue("없음"), JSONValue("없음")},
        {"a placeholder is emptied where a form flags it", OutputSchema::text(OutputSchema::Empty::blanked),
         JSONValue("N/A"), JSONValue("")},
        {"a choice's own value stands", OutputSchema::choice({"없음", "있음"}, OutputSchema::Empty::blanked),
         JSONValue("없음"), JSONValue("없음")},
        {"a choice outside its list is left to choiceProblem", OutputSchema::choice({"예"}),
         JSONValue("몰라"), JSONValue("몰라")},
        {"a choice in NFD is its value", OutputSchema::choice({"예약 변경", "기타"}),
         JSONValue("\u110B\u1168\u110B\u1163\u11A8 \u1107\u1167\u11AB\u1100\u1167\u11BC"),
         JSONValue("예약 변경")},
        {"a choice with space around it is its value", OutputSchema::choice({"기타"}), JSONValue(" 기타\n"),
         JSONValue("기타")},
        {"a string ends with the model's turn", OutputSchema::text(), JSONValue("답<|im_end|>\n<|im_start|>"),
         JSONValue("답")},
        {"bool is no choice", OutputSchema::choice({"예"}), JSONValue(true), JSONValue("")},
        {"string as one-element list", listOfStrings, JSONValue("예"), json(R"(["예"])")},
        {"empty string as empty list", listOfStrings, JSONValue(""), json("[]")},
        {"number as empty list", listOfStrings, JSONValue(5), json("[]")},
        {"object as empty list", listOfStrings, json(R"({"a": 1})"), json("[]")},
        {"elements conformed", OutputSchema::array(OutputSchema::integer()), json(R"([1, "2", "x"])"),
         json("[1, 2, null]")},
        {"null object", textAndList, JSONValue(), json(R"({"t": "", "xs": []})")},
        {"text as object", textAndList, JSONValue("글"), json(R"({"t": "", "xs": []})")},
        {"nested", OutputSchema::array(item()), json(R"([{"a": "x", "b": "7"}, 3])"),
         json(R"([{"a": "x", "b": 7}, {"a": "", "b": null}])")},
    };
    // The second argument lists the markers of the model's turns. A text is cut where the first
    // one stands, so "답<|im_end|>\n<|im_start|>" keeps just "답", and the line break between the
    // markers goes too.
    for (const auto& c : cases)
        EXPECT_EQ(c.schema.conform(c.answer, {"<|im_start|>", "<|im_end|>"}), c.expected) << c.what;
}

// A member not of its kind is named: a choice outside its list (after NFC; a placeholder or a text without
// content is its schema's Empty to judge), an integer that is not whole or below its minimum.
TEST(OutputSchema, NamesAMemberOutsideItsKind) {
    // people has a minimum of 0 and other has none, so -1 fails in the first while -3 passes in
    // the second. All four members are required, yet several answers below leave some out and
    // expect no complaint: neither check reports a missing member.
    const auto schema = OutputSchema::object(
        "Site", {Property("people", OutputSchema::integer(0)), Property("other", OutputSchema::integer()),
                 Property("verdict", OutputSchema::choice({"적합", "부적합"}, OutputSchema::Empty::blanked)),
                 Property("days", OutputSchema::array(OutputSchema::choice({"월", "화"})))});
    struct Case {
        const char* answer;
        std::optional<std::string> type;
        std::optional<std::string> choice;
    };
    // Both "3" and 2.0 pass as whole numbers. List positions count from zero, so "수요일", the second
    // element, is named days[1].
    const Case cases[] = {
        {R"({"people":2,"other":-3,"verdict":"적합","days":["월"]})", std::nullopt, std::nullopt},
        {R"({"people":"3","verdict":"","days":[]})", std::nullopt, std::nullopt},
        {R"({"people":2.0,"verdict":"N/A","days":["화"]})", std::nullopt, std::nullopt},
        {R"({"people":-1})", "people: 0 이상이어야 한다 (-1)", std::nullopt},
        {R"({"people":2.5})", "people: 정수여야 한다 (2.5)", std::nullopt},
        {R"({"people":1,"other":0.5})", "other: 정수여야 한다 (0.5)", std::nullopt},
        {R"({"people":1,"verdict":"fit"})", std::nullopt, "verdict: 적합, 부적합 중 하나여야 한다 (fit)"},
        {R"({"people":1,"days":["월","수요일"]})", std::nullopt, "days[1]: 월, 화 중 하나여야 한다 (수요일)"},
    };
    for (const auto& c : cases) {
        const JSONValue answer = json(c.answer);
        // Reads the raw answer, because conform would round 2.5 to 3 and the fraction would go
        // unnoticed.
        EXPECT_EQ(schema.typeProblem(answer), c.type) << c.answer;
        // Reads the conformed answer, so a choice is cleaned and normalized before it is compared
        // with the list. conform leaves an unknown choice such as "fit" in place for this check to
        // name.
        EXPECT_EQ(schema.choiceProblem(schema.conform(answer)), c.choice) << c.answer;
    }
}

// A choice's own value stands even when it reads as "nothing"; a free text that promises content does not
// take the word.
TEST(OutputSchema, AChoicesOwnValueIsContent) {
    // In the results below, nullopt means that nothing blank was found, while an empty string is a
    // finding about the value itself, which has no member name to give. "없음" is on this list and
    // stands; "null" is not and counts as blank.
    const auto pick = OutputSchema::choice({"카드 대사", "없음"});
    EXPECT_EQ(pick.blankText(JSONValue("없음")), std::nullopt);
    EXPECT_EQ(pick.blankText(JSONValue("")), "");
    EXPECT_EQ(pick.blankText(JSONValue("null")), "");
    EXPECT_EQ(OutputSchema::text().blankText(JSONValue("없음")), "");
    // Empty::allowed turns the finding off even for a text with no characters.
    EXPECT_EQ(OutputSchema::text(OutputSchema::Empty::allowed).blankText(JSONValue("")), std::nullopt);
}

// A text that answers a question takes numbers, times and amounts alone; one that promises a sentence names
// them as no sentence, not as empty; words for nothing are nothing either way.
TEST(OutputSchema, ATextIsJudgedAsWhatItAsksFor) {
    const auto answer = OutputSchema::text(OutputSchema::Empty::refused, AnswerText::Asked::answer);
    const auto sentence = OutputSchema::text();
    // text() without arguments asks for a sentence, so it must not equal a text that asks for an
    // answer.
    EXPECT_NE(answer, sentence);
    EXPECT_EQ(answer.asked(), AnswerText::Asked::answer);
    EXPECT_EQ(sentence.asked(), AnswerText::Asked::sentence);
    for (const char* value : {"28472000", "0", "08:00~22:00", "02-555-0123", "김민지"}) {
        EXPECT_EQ(answer.blankText(JSONValue(value)), std::nullopt) << value;
        EXPECT_EQ(answer.wordlessText(JSONValue(value)), std::nullopt) << value;
    }
    // "비용:" is a label with nothing after it and counts as empty, just as a placeholder does.
    for (const char* value : {"", "없음", "N/A", "비용:"}) {
        EXPECT_EQ(answer.blankText(JSONValue(value)), "") << value;
        EXPECT_EQ(sentence.blankText(JSONValue(value)), "") << value;
    }
    // Digits alone pass blankText but fail wordlessText when a sentence is asked for. Keeping the
    // checks apart lets a caller tell an empty answer from one that holds something but no words.
    EXPECT_EQ(sentence.blankText(JSONValue("28472000")), std::nullopt);
    EXPECT_EQ(sentence.wordlessText(JSONValue("28472000")), "");
    EXPECT_EQ(sentence.wordlessText(JSONValue("감사합니다")), std::nullopt);
    // A text that may stay empty is not held to a sentence either.
    EXPECT_EQ(OutputSchema::text(OutputSchema::Empty::allowed).wordlessText(JSONValue("0")), std::nullopt);
}

// Checks how names are derived for parts that have none of their own. An object keeps its name and
// starts a new prefix for what lies inside it; a choice is named after the path that leads to it.
TEST(OutputSchema, DynamicSchemaNames) {
    using Dynamic = DynamicGenerationSchema;
    auto grades = OutputSchema::array(OutputSchema::choice({"A", "B"}));
    auto note = OutputSchema::object(
        "CallNote",
        {Property("grades", grades, "등급"), Property("tags", OutputSchema::array(OutputSchema::text())),
         Property("site", OutputSchema::object("Site", {Property("kind", OutputSchema::choice({"x"}))}),
                  std::nullopt, true)});
    // "Result" is only a fallback: the object already has a name, so root is called CallNote.
    auto root = note.dynamicSchema("Result");
    EXPECT_EQ(root.kind, Dynamic::Kind::object);
    EXPECT_EQ(root.name, "CallNote");
    // Fatal, because the lines below index into properties and would read past its end if members
    // were missing.
    ASSERT_EQ(root.properties.size(), 3u);

    const auto& gradesProperty = root.properties[0];
    EXPECT_EQ(gradesProperty.name, "grades");
    EXPECT_EQ(gradesProperty.description, "등급");
    EXPECT_FALSE(gradesProperty.isOptional);
    ASSERT_EQ(gradesProperty.schema.kind, Dynamic::Kind::array);
    // Fatal, because arrayOf is dereferenced next.
    ASSERT_TRUE(gradesProperty.schema.arrayOf);
    EXPECT_EQ(gradesProperty.schema.arrayOf->kind, Dynamic::Kind::anyOf);
    // Built from the owner's name, the property and a suffix for the array's element: CallNote,
    // then grades, then item.
    EXPECT_EQ(gradesProperty.schema.arrayOf->name, "CallNote_grades_item");
    EXPECT_EQ(gradesProperty.schema.arrayOf->choices, (std::vector<std::string>{"A", "B"}));
    // Fails if either bound is set: an array without limits must not gain one on the way.
    EXPECT_FALSE(gradesProperty.schema.minimumElements || gradesProperty.schema.maximumElements);

    const auto& tags = root.properties[1].schema;
    EXPECT_EQ(tags.arrayOf->kind, Dynamic::Kind::string);
    EXPECT_EQ(tags.arrayOf->name, "");

    const auto& site = root.properties[2];
    EXPECT_TRUE(site.isOptional);
    EXPECT_EQ(site.schema.name, "Site");
    // The prefix is Site and not CallNote_site, since the nested object's own name restarts the
    // path.
    EXPECT_EQ(site.schema.properties[0].schema.name, "Site_kind");

    // A choice at the root has neither a name nor a path, so here the fallback is used.
    EXPECT_EQ(OutputSchema::choice({"y"}).dynamicSchema("Result").name, "Result");
    // Nested objects stay inline in the root, which leaves the dependencies empty.
    EXPECT_EQ(note.generationSchema().root, root);
    EXPECT_TRUE(note.generationSchema().dependencies.empty());
}

TEST(OutputSchema, GenerationSchemaRejectsWhatTheModelCannotTake) {
    // The same schema renders as text without complaint; the refusal comes when the generation
    // schema is built.
    EXPECT_THROW(OutputSchema::choice({}).generationSchema(), GenerationSchemaError);
    EXPECT_THROW(OutputSchema::object(
                     "R", {Property("a", OutputSchema::text()), Property("a", OutputSchema::integer())})
                     .generationSchema(),
                 GenerationSchemaError);
    // Two objects share a name but differ in their members, so the name would stand for two
    // shapes. Using one shape twice under its name is accepted below.
    auto one = OutputSchema::object("Same", {Property("a", OutputSchema::text())});
    auto other = OutputSchema::object("Same", {Property("b", OutputSchema::text())});
    EXPECT_THROW(OutputSchema::object("R", {Property("x", one), Property("y", other)}).generationSchema(),
                 GenerationSchemaError);
    EXPECT_NO_THROW(OutputSchema::object("R", {Property("x", one), Property("y", one)}).generationSchema());
}

TEST(OutputSchema, ShapeText) {
    auto person = OutputSchema::object("P", {Property("name", OutputSchema::text()),
                                             Property("age", OutputSchema::integer()),
                                             Property("tags", OutputSchema::array(OutputSchema::text()))});
    // The hint resembles JSON but is not meant to parse: 정수 stands unquoted where an integer goes,
    // and a list shows one element followed by an ellipsis.
    EXPECT_EQ(person.shapeText(), R"({"name": "…", "age": 정수, "tags": ["…", …]})");
    EXPECT_EQ(OutputSchema::choice({"예", "아니오"}).shapeText(), R"("예"|"아니오")");
    EXPECT_EQ(OutputSchema::number().shapeText(), "숫자");
    EXPECT_EQ(OutputSchema::boolean().shapeText(), "true|false");
    EXPECT_EQ(OutputSchema::object("E", {}).shapeText(), "{}");
}

TEST(OutputSchema, StructuralEqualityAndHashing) {
    EXPECT_EQ(item(), item());
    // Equal values must hash alike, or the unordered sets below would keep duplicates.
    EXPECT_EQ(std::hash<OutputSchema>{}(item()), std::hash<OutputSchema>{}(item()));
    // Differs from item() in the description of a alone, so descriptions take part in equality.
    EXPECT_NE(item(),
              OutputSchema::object("Item", {Property("a", OutputSchema::text(), "다른 설명"),
                                            Property("b", OutputSchema::integer(), std::nullopt, true)}));
    EXPECT_NE(item(), OutputSchema::object("Other", item().properties()));
    // The order of the choices counts, as it does in the rendered enum.
    EXPECT_NE(OutputSchema::choice({"a", "b"}), OutputSchema::choice({"b", "a"}));
    EXPECT_NE(OutputSchema::array(OutputSchema::text()), OutputSchema::array(OutputSchema::integer()));
    // A default-constructed schema is a plain text, not an invalid state.
    EXPECT_EQ(OutputSchema(), OutputSchema::text());
    EXPECT_NE(OutputSchema::integer(0), OutputSchema::integer());
    EXPECT_EQ(OutputSchema::integer(0), OutputSchema::integer(0));
    // Four values go in and the two item() schemas collapse into one, leaving 3.
    std::unordered_set<OutputSchema> set{item(), item(), OutputSchema::number(), OutputSchema::integer()};
    EXPECT_EQ(set.size(), 3u);

    // The first two are equal. The third differs by its optional flag and the fourth by its
    // missing description, so 3 of the 4 remain.
    std::unordered_set<Property> properties{
        Property("a", OutputSchema::text(), "설명"), Property("a", OutputSchema::text(), "설명"),
        Property("a", OutputSchema::text(), "설명", true), Property("a", OutputSchema::text())};
    EXPECT_EQ(properties.size(), 3u);
}

} // namespace
