/*
 * Checks how form fields and their JSON values turn into cards. The tests build FieldCards or
 * single FieldValue widgets from hand-made or fixture fields, then read the labels back through
 * shown() and symbolLabelIn(). What is compared is therefore what a user would read: texts,
 * symbols, colours and weights. Two further concerns are the grid, where wide cards span columns,
 * and the life of the cards, which stay the same widgets when the value changes and keep their
 * height when space runs short.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "ComponentsTestSupport.h"
#include "Dravik/Gallery/ComponentFixtures.h"
#include "Dravik/UI/Components/FieldCards.h"
#include "Dravik/UI/Components/FieldValue.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/Theme.h"

using dravik::FieldCards;
using dravik::FieldValue;
using quarn::FieldSpec;
using quarn::JSONValue;
using FieldType = FieldSpec::FieldType;

namespace {

class FieldCardsTest : public ::testing::Test {
  protected:
    // Qt needs its application object before the first widget is made.
    void SetUp() override { apptest::application(); }

    QColor tint = dravik::tintColor("blue");
};

const QString dash = QString::fromUtf8("\xE2\x80\x94");

// The texts a value shows, top to bottom and left to right.
QStringList shown(const QWidget* value) {
    QStringList texts;
    for (const QLabel* label : value->findChildren<QLabel*>()) {
        // Skips icons, which are labels with a pixmap and no text. An empty label without a pixmap
        // stays in as "", and that is how empty table cells appear in the expected lists.
        if (!label->text().isEmpty() || label->pixmap().isNull()) texts.push_back(label->text());
    }
    return texts;
}

// The yes/no label inside a value (the widget classes carry no meta-object of their own: no findChild).
const dravik::SymbolLabel* symbolLabelIn(const QWidget* value) {
    // The cast finds the class by C++ type, so it works without Q_OBJECT, which findChild would
    // need to tell this class from its base.
    for (const QWidget* child : value->findChildren<QWidget*>()) {
        if (auto* label = dynamic_cast<const dravik::SymbolLabel*>(child)) return label;
    }
    return nullptr;
}

FieldSpec fieldOf(std::string name, FieldType type) {
    FieldSpec field;
    field.name = name;
    // The title differs from the name, so a test can tell which one is shown: the column "date"
    // has to appear as "date 제목".
    field.title = name + " 제목";
    field.type = type;
    return field;
}

FieldSpec tableField(std::string name) {
    FieldSpec table = fieldOf(std::move(name), FieldType::table);
    table.columns =
        std::vector<FieldSpec>{fieldOf("date", FieldType::text), fieldOf("step", FieldType::text)};
    return table;
}

} // namespace

TEST_F(FieldCardsTest, WithoutAValueEveryCardShowsNull) {
    const auto form = dravik::fixtures::form(componenttest::fixtures());
    FieldCards cards(form.fields, std::nullopt, tint, 2);
    // One value per field, in a form that the other checks can index.
    ASSERT_EQ(cards.values().size(), form.fields.size());
    for (const FieldValue* value : cards.values()) {
        const auto type = value->field().type;
        const QStringList texts = shown(value);
        SCOPED_TRACE(value->field().name);
        EXPECT_TRUE(value->value().isNull());
        switch (type) {
        case FieldType::boolean: {
            auto* label = symbolLabelIn(value);
            // Fatal, because the label is dereferenced right after.
            ASSERT_TRUE(label);
            EXPECT_EQ(label->text(), "아니오");
            EXPECT_EQ(apptest::symbolOf(label), "minus.circle");
            break;
        }
        case FieldType::table:
            // The header row alone.
            EXPECT_EQ(texts, (QStringList{"날짜", "단계", "비용"}));
            break;
        default:
            EXPECT_EQ(texts, QStringList{dash});
        }
    }
}

TEST_F(FieldCardsTest, ValuesByType) {
    struct Case {
        FieldSpec field;
        JSONValue value;
        QStringList texts;
    };
    // Besides plain values the cases hold wrongly typed ones. The text "하나" in a list field shows
    // the dash, like an empty list. In the table, the second row is a text and not an object: it
    // still takes a row, with one empty cell for each of the two columns, hence the two "" at the
    // end.
    const Case cases[] = {
        {fieldOf("n", FieldType::number), 3.0, {"3"}},
        {fieldOf("i", FieldType::integer), 12, {"12"}},
        {fieldOf("e", FieldType::enumeration), "치료", {"치료"}},
        {fieldOf("l", FieldType::list), JSONValue::array({"a", "b"}), {"a", "b"}},
        {fieldOf("l", FieldType::list), JSONValue::array({}), {dash}},
        {fieldOf("l", FieldType::list), "하나", {dash}},
        {tableField("p"),
         JSONValue::array({JSONValue::object({{"date", "월"}, {"step", "진단"}}), "행 아님"}),
         {"date 제목", "step 제목", "월", "진단", "", ""}},
    };
    for (const auto& c : cases) {
        FieldValue value(c.field, c.value, tint);
        EXPECT_EQ(shown(&value), c.texts) << c.value.compactText();
    }
    // Only an empty display text becomes the dash.
    FieldValue blank(fieldOf("t", FieldType::text), "", tint);
    EXPECT_EQ(shown(&blank), QStringList{dash});

    // Text can mean yes as well: "예" and "yes" count like true. Anything not recognised, such as
    // "아마도", reads as no, and so does null, so a yes/no field never shows the dash.
    for (const auto& [value, yes] : std::vector<std::pair<JSONValue, bool>>{{"예", true},
                                                                            {true, true},
                                                                            {"yes", true},
                                                                            {false, false},
                                                                            {"아마도", false},
                                                                            {JSONValue(), false}}) {
        FieldValue field(fieldOf("b", FieldType::boolean), value, tint);
        auto* label = symbolLabelIn(&field);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), yes ? "예" : "아니오") << value.compactText();
        EXPECT_EQ(apptest::symbolOf(label), yes ? "checkmark.circle.fill" : "minus.circle");
        // Coloured text is darkened as far as it must be to read.
        EXPECT_EQ(label->textLabel()->palette().color(QPalette::WindowText),
                  dravik::Theme::textColor(yes ? tint : dravik::Theme::secondaryLabel()));
    }

    // Enumerations are bold in the tint; list items are bullets.
    FieldValue choice(fieldOf("e", FieldType::enumeration), "검진", tint);
    auto* label = choice.findChild<QLabel*>();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), dravik::Theme::textColor(tint));
    EXPECT_EQ(label->font().weight(), QFont::Bold);
    FieldValue list(fieldOf("l", FieldType::list), JSONValue::array({"a", "b"}), tint);
    int bullets = 0;
    // Bullets are found by their symbol, since shown() leaves icons out; the comparison adds 1 for
    // each match.
    for (const QLabel* icon : list.findChildren<QLabel*>())
        bullets += apptest::symbolOf(icon) == "circle.fill";
    EXPECT_EQ(bullets, 2);
}

TEST_F(FieldCardsTest, WideCardsSpanUpToThreeColumns) {
    const std::vector<FieldSpec> fields = {fieldOf("a", FieldType::text), tableField("t"),
                                           fieldOf("m", FieldType::longtext)};
    // The columns asked for, the columns the grid really uses, and the span of a wide card. Asking
    // for 4 gives 4 columns but a span of 3, the upper limit; 0 and -3 are both raised to a single
    // column.
    struct Case {
        int columns;
        int laidOut;
        int span;
    };
    for (const Case c : {Case{2, 2, 2}, Case{4, 4, 3}, Case{1, 1, 1}, Case{0, 1, 1}, Case{-3, 1, 1}}) {
        FieldCards cards(fields, std::nullopt, tint, c.columns);
        EXPECT_EQ(cards.columns(), c.laidOut) << c.columns;
        // span() is given the number asked for, not the one laid out, so it has to handle 0 and
        // negative numbers itself.
        EXPECT_EQ(FieldCards::span(fields[1], c.columns), c.span) << c.columns;
        EXPECT_EQ(FieldCards::span(fields[0], c.columns), 1);
        int row = 0, column = 0, rows = 0, columns = 0;
        // The grid holds the cards, not the values inside them, so the lookup goes through the
        // value's parent. indexOf gives -1 when that parent is not in the grid.
        const int index = cards.grid()->indexOf(cards.values()[1]->parentWidget());
        ASSERT_GE(index, 0);
        cards.grid()->getItemPosition(index, &row, &column, &rows, &columns);
        EXPECT_EQ(columns, c.span) << c.columns;
        // The card must not run over the right edge. With 2 columns the text card fills column 0,
        // and a table placed beside it would end at 1 + 2 = 3; it has to begin at column 0 of
        // another row, where 0 + 2 fits.
        EXPECT_LE(column + columns, c.laidOut);
    }
}

TEST_F(FieldCardsTest, ANewValueKeepsTheCards) {
    const auto form = dravik::fixtures::form(componenttest::fixtures());
    FieldCards cards(form.fields, std::nullopt, tint, 3);
    // A copy of the widget pointers. Comparing it after setValue shows that the same widgets were
    // refilled and none was replaced, so the pointers may be used for the rest of the test.
    const auto before = cards.values();
    cards.setValue(form.value);
    EXPECT_EQ(cards.values(), before);
    EXPECT_EQ(shown(before[0]), QStringList{"김하늘"});
    EXPECT_EQ(shown(before[2]), QStringList{"3"});
    // No object at all: every member is null.
    cards.setValue(JSONValue::array({1, 2}));
    EXPECT_EQ(shown(before[0]), QStringList{dash});
}

// A column briefly shorter than what it holds (a text streaming below has grown and the scroll area has not
// followed yet) squeezes what it can; the cards keep their texts' height.
TEST_F(FieldCardsTest, ACardKeepsItsTextsHeightInAColumnTooShort) {
    std::vector<FieldSpec> fields = {{.name = "name", .title = "메뉴 이름", .type = FieldType::text},
                                     {.name = "color", .title = "주된 색", .type = FieldType::text},
                                     {.name = "mood", .title = "분위기", .type = FieldType::text}};
    auto value = JSONValue::fromJSON(
        nlohmann::json{{"name", "카페라테"}, {"color", "갈색"}, {"mood", "따뜻하고 차분함"}});
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* cards = new FieldCards(fields, value, tint, 1);
    // The layout belongs to column, so adding the widgets makes column their parent; they are
    // deleted with it at the end of the test.
    layout->addWidget(cards);
    // Forty repeats of a short word with a space, which gives the wrapping label many places to
    // break and a need for height that competes with the cards.
    auto* below = new QLabel(QString(40, QChar(0xAC00)).replace(QChar(0xAC00), "가나다라 "));
    below->setWordWrap(true);
    layout->addWidget(below);
    column.resize(420, 900);
    column.show();
    QApplication::processEvents();
    // The width stays at 420 and only the height shrinks, so the texts wrap the same way each time
    // and need the same height.
    for (int height : {900, 300, 160}) {
        SCOPED_TRACE(height);
        column.resize(420, height);
        // The resize reaches the cards through the layout, which has to run before the labels are
        // measured.
        QApplication::processEvents();
        for (auto* label : cards->findChildren<QLabel*>()) {
            if (!label->wordWrap() || label->text().isEmpty()) continue;
            // One pixel of slack: a text that needs 40 pixels passes at 39 and fails at 38, where
            // its last line would begin to be cut.
            EXPECT_GE(label->height() + 1, label->heightForWidth(label->width()))
                << label->text().toStdString();
        }
    }
}
