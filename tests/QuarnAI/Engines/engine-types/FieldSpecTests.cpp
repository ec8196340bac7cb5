/*
 * Follows form fields from their definition to their two uses: the lines that describe them in a
 * prompt, and the schema that the output must meet. The helpers build sample fields that several
 * tests share, so a change to one of them changes expected texts in more than one place. The JSON
 * form of a field is checked in both directions.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Engines/FieldSpec.h"

using namespace quarn;

namespace {

using Type = FieldSpec::FieldType;

// Sets only what a field cannot do without. Description, options, columns and the required flag
// keep their defaults, and the callers fill in what they need.
FieldSpec field(std::string name, std::string title, Type type) {
    return FieldSpec{std::move(name), std::move(title), type};
}

FieldSpec visit() {
    auto f = field("visit", "방문 목적", Type::enumeration);
    f.options = std::vector<std::string>{"검진", "치료"};
    return f;
}

FieldSpec notes() {
    auto f = field("notes", "메모", Type::list);
    f.description = "한 문장씩";
    return f;
}

// Only the second column has a description, so one table shows both forms of a column: name(이름)
// and qty(수량, 숫자만).
FieldSpec items() {
    auto qty = field("qty", "수량", Type::integer);
    qty.description = "숫자만";
    auto f = field("items", "품목", Type::table);
    f.columns = std::vector<FieldSpec>{field("name", "이름", Type::text), qty};
    return f;
}

TEST(FieldSpec, PromptLines) {
    // Options are listed because they are there, not because of the type: a plain text field with
    // options gets the same 선택지 part as an enumeration.
    auto textWithOptions = field("color", "색", Type::text);
    textWithOptions.options = std::vector<std::string>{"빨강", "파랑"};
    struct Case {
        FieldSpec field;
        std::string expected;
    };
    // The description follows a colon and the hint on the type follows a middle dot. A plain
    // integer has neither, so its line ends after the title.
    const Case cases[] = {
        {visit(), "- visit (방문 목적) · 선택지: 검진, 치료"},
        {notes(), "- notes (메모): 한 문장씩 · 문장 목록"},
        {field("ok", "확인", Type::boolean), "- ok (확인) · true/false"},
        {textWithOptions, "- color (색) · 선택지: 빨강, 파랑"},
        {items(), "- items (품목) · 표: name(이름), qty(수량, 숫자만)"},
        {field("n", "개수", Type::integer), "- n (개수)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FieldSpec::promptLines({c.field}), c.expected);
    // No fields give an empty string. With two, the line break stands between the lines and not
    // after the last.
    EXPECT_EQ(FieldSpec::promptLines({}), "");
    EXPECT_EQ(FieldSpec::promptLines({visit(), notes()}),
              "- visit (방문 목적) · 선택지: 검진, 치료\n- notes (메모): 한 문장씩 · 문장 목록");
}

TEST(FieldSpec, OutputSchema) {
    auto optional = field("memo", "비고", Type::longtext);
    optional.required = false;
    auto required = field("count", "개수", Type::number);
    required.required = true;
    auto schema = FieldSpec::outputSchema({visit(), notes(), items(), field("ok", "확인", Type::boolean),
                                           optional, required, field("e", "빈", Type::enumeration)},
                                          "Receipt");

    EXPECT_EQ(schema.name(), "Receipt");
    const auto& properties = schema.properties();
    // Fatal, as the checks below index the list by position.
    ASSERT_EQ(properties.size(), 7u);
    // A form that flags empty fields empties a required text or choice without content; an optional one
    // allows "nothing".
    const auto blanked = OutputSchema::Empty::blanked;
    // The Property's last argument is its description, which is the title alone; where a field has
    // a description too, as notes does, the two are joined by a dash.
    EXPECT_EQ(properties[0],
              OutputSchema::Property("visit", OutputSchema::choice({"검진", "치료"}, blanked), "방문 목적"));
    EXPECT_EQ(properties[1], OutputSchema::Property("notes", OutputSchema::array(OutputSchema::text(blanked)),
                                                    "메모 — 한 문장씩"));
    const auto* row = properties[2].schema.element();
    // Fatal, because row is dereferenced next, and again further down.
    ASSERT_TRUE(row);
    // A table's row type is named after the schema and the field, joined by an underscore: Receipt
    // and items.
    EXPECT_EQ(row->name(), "Receipt_items");
    EXPECT_EQ(row->properties()[1], OutputSchema::Property("qty", OutputSchema::integer(), "수량 — 숫자만"));
    EXPECT_EQ(properties[3].schema, OutputSchema::boolean());
    EXPECT_TRUE(properties[4].optional);
    EXPECT_EQ(properties[4].schema, OutputSchema::text(OutputSchema::Empty::allowed));
    EXPECT_FALSE(properties[5].optional);
    // An enumeration without options still makes a schema, a choice among nothing. Fields built in
    // code do not pass the rules that decodeList applies.
    EXPECT_EQ(properties[6].schema, OutputSchema::choice({}, blanked));

    // A form whose fields are saved as they come refuses a required text or choice without content; an
    // optional one stays allowed.
    const auto refusing =
        FieldSpec::outputSchema({visit(), notes(), optional}, "Receipt", FieldSpec::BlankText::refused);
    // Looks at the list's element for notes, since the rule on empty text sits on the single
    // sentences and not on the array.
    EXPECT_TRUE(refusing.properties()[0].schema.mustHoldText());
    EXPECT_TRUE(refusing.properties()[1].schema.element()->mustHoldText());
    EXPECT_FALSE(refusing.properties()[2].schema.mustHoldText());

    // A short text answers the field's question (digits alone are whole); a required note of a form that
    // flags empty fields keeps "특이사항 없음" and is flagged only when it holds nothing, while a short text
    // given a word for nothing is emptied; a note saved as it comes must hold a sentence.
    const auto memo = field("memo", "접수 메모", Type::longtext);
    const auto name = field("name", "환자 이름", Type::text);
    const auto note = FieldSpec::outputSchema({memo, name}, "CallNote");
    EXPECT_EQ(note.properties()[0].schema, OutputSchema::text(OutputSchema::Empty::allowed));
    EXPECT_EQ(note.properties()[1].schema, OutputSchema::text(blanked, AnswerText::Asked::answer));
    EXPECT_EQ(row->properties()[0].schema, OutputSchema::text(blanked, AnswerText::Asked::answer));
    // The same kind of answer in two fields: the note keeps its words for nothing, while 모름 is no
    // name and becomes an empty string.
    const auto said = note.conform(JSONValue::object({{"memo", "특이사항: 없음"}, {"name", "모름"}}));
    EXPECT_EQ(said.get("memo")->text(), "특이사항: 없음");
    EXPECT_EQ(said.get("name")->text(), "");
    // A space, a Hangul filler and a space hold no content, so even the note is emptied. The
    // object leaves out name, which does not keep conform from returning the memo.
    EXPECT_EQ(note.conform(JSONValue::object({{"memo", " \u3164 "}})).get("memo")->text(), "");
    const auto saved = FieldSpec::outputSchema({memo, name}, "CallNote", FieldSpec::BlankText::refused);
    EXPECT_EQ(saved.properties()[0].schema, OutputSchema::text());
    EXPECT_EQ(saved.properties()[1].schema,
              OutputSchema::text(OutputSchema::Empty::refused, AnswerText::Asked::answer));

    // Properties appear in the order of the fields, and required names only t, because the memo's
    // flag was set to false.
    EXPECT_EQ(
        FieldSpec::outputSchema({field("t", "제목", Type::text), optional}, "Note").jsonSchemaText(),
        R"({"type":"object","properties":{"t":{"type":"string","description":"제목"},"memo":{"type":"string","description":"비고"}},"required":["t"]})");
}

TEST(FieldSpec, RequiredFlagDecidesTheRequiredNames) {
    // Takes an optional flag, so that a flag never set can be told from one set to false.
    auto withFlag = [](std::string name, std::optional<bool> required) {
        auto f = field(std::move(name), "제목", Type::text);
        f.required = required;
        return f;
    };
    // An absent flag counts as required: only an explicit false keeps a name off the list.
    auto schema = FieldSpec::outputSchema(
        {withFlag("absent", std::nullopt), withFlag("yes", true), withFlag("no", false)}, "R");
    EXPECT_EQ(
        schema.jsonSchemaText(),
        R"({"type":"object","properties":{"absent":{"type":"string","description":"제목"},"yes":{"type":"string","description":"제목"},"no":{"type":"string","description":"제목"}},"required":["absent","yes"]})");
}

// Prefixes pile up with depth, Site, then Site_rooms, then Site_rooms_parts, so tables of the same
// name under different parents get different type names. A table without columns still has a row
// type, with no properties in it.
TEST(FieldSpec, NestedTablesPrefixTheirNamesAgain) {
    auto inner = field("parts", "부품", Type::table);
    inner.columns = std::vector<FieldSpec>{field("code", "코드", Type::text)};
    auto outer = field("rooms", "방", Type::table);
    outer.columns = std::vector<FieldSpec>{inner};
    auto schema = FieldSpec::outputSchema({outer, field("bare", "표", Type::table)}, "Site");
    const auto* room = schema.properties()[0].schema.element();
    EXPECT_EQ(room->name(), "Site_rooms");
    EXPECT_EQ(room->properties()[0].schema.element()->name(), "Site_rooms_parts");
    EXPECT_TRUE(schema.properties()[1].schema.element()->properties().empty());
}

TEST(FieldSpec, JSON) {
    auto read = nlohmann::json::parse(R"({"name":"items","title":"품목","type":"table","required":false,
        "columns":[{"name":"name","title":"이름","type":"text"},{"name":"qty","title":"수량","type":"int","description":"숫자만"}]})")
                    .get<FieldSpec>();
    // The flag is set by hand because the JSON gives it, while items() leaves it unset, and the
    // comparison covers it.
    auto expected = items();
    expected.required = false;
    EXPECT_EQ(read, expected);
    EXPECT_EQ(nlohmann::json(read).get<FieldSpec>(), read);
    // The keys come out in alphabetical order, as nlohmann::json sorts them, and not in the order
    // of the struct. Fields that were never set, such as the description, are left out instead of
    // being written as null.
    EXPECT_EQ(nlohmann::json(visit()).dump(),
              R"({"name":"visit","options":["검진","치료"],"title":"방문 목적","type":"enum"})");

    // In turn: no title, an unknown type, no name, no type, and a table whose column has only a
    // name, which shows that columns are held to the same demands as the field around them.
    for (const char* bad : {R"({"name":"a","type":"text"})", R"({"name":"a","title":"A","type":"date"})",
                            R"({"title":"A","type":"text"})", R"({"name":"a","title":"A"})",
                            R"({"name":"a","title":"A","type":"table","columns":[{"name":"c"}]})"}) {
        EXPECT_ANY_THROW(nlohmann::json::parse(bad).get<FieldSpec>()) << bad;
    }
    // The types are listed by hand, so a new one must be added here for its name to be checked in
    // both directions.
    for (auto type : {Type::text, Type::longtext, Type::enumeration, Type::list, Type::boolean, Type::integer,
                      Type::number, Type::table}) {
        EXPECT_EQ(FieldSpec::typeNamed(FieldSpec::typeName(type)), type);
    }
}

} // namespace
