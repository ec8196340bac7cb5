/*
 * Shows one extracted value in the form its field type asks for: a text label, a yes/no symbol, a
 * bullet list or a table. The widget holds a single content widget; rebuild deletes it and puts
 * the result of makeContent in its place, both at construction and when setValue brings a
 * different value. The field and the tint are set at construction, so later changes come from the
 * value alone.
 */
#include "Dravik/UI/Components/FieldValue.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Dravik/UI/Components/BulletStyle.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

using FieldType = quarn::FieldSpec::FieldType;

QLabel* valueLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = textLabel(text, font, color);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QString plain(const quarn::JSONValue& value) {
    return QString::fromStdString(value.text());
}

// A value that is no array and an empty array look the same: a single dash in the secondary
// colour.
QWidget* listOf(const quarn::JSONValue& value) {
    const auto* elements = value.arrayPtr();
    if (!elements || elements->empty())
        return valueLabel(FieldValue::dash, Theme::font(TextStyle::callout), Theme::secondaryLabel());
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(FieldValue::listSpacing);
    for (const auto& element : *elements)
        layout->addWidget(BulletStyle::label(plain(element), "circle.fill", Theme::font(TextStyle::callout),
                                             Theme::label()));
    return column;
}

// Row 0 holds the column titles and the elements follow from row 1. A value that is no array
// leaves the titles standing alone, and a field without columns gives an empty grid.
QWidget* tableOf(const quarn::FieldSpec& field, const quarn::JSONValue& value) {
    auto* holder = new QWidget;
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(FieldValue::tableColumnSpacing);
    grid->setVerticalSpacing(FieldValue::tableRowSpacing);
    // A named local, so that the reference below stays valid for the whole function when the field
    // has no columns.
    const std::vector<quarn::FieldSpec> noColumns;
    const auto& columns = field.columns ? *field.columns : noColumns;
    // Columns as wide as their texts, at the leading edge.
    grid->setColumnStretch(static_cast<int>(columns.size()), 1);
    for (size_t column = 0; column < columns.size(); ++column)
        grid->addWidget(valueLabel(QString::fromStdString(columns[column].title),
                                   Theme::font(TextStyle::caption, QFont::DemiBold), Theme::secondaryLabel()),
                        0, static_cast<int>(column), Qt::AlignTop);
    if (const auto* rows = value.arrayPtr()) {
        int row = 1;
        for (const auto& element : *rows) {
            for (size_t column = 0; column < columns.size(); ++column) {
                // An element that is no object or lacks the member still gets a label, an empty
                // one, so every cell of its row is filled; the dash is not used inside tables.
                const quarn::JSONValue* cell = element.get(columns[column].name);
                grid->addWidget(valueLabel(cell ? plain(*cell) : QString(), Theme::font(TextStyle::callout),
                                           Theme::label()),
                                row, static_cast<int>(column), Qt::AlignTop);
            }
            ++row;
        }
    }
    return holder;
}

} // namespace

FieldValue::FieldValue(quarn::FieldSpec field, quarn::JSONValue value, QColor tint, QWidget* parent)
    : QWidget(parent), field_(std::move(field)), value_(std::move(value)), tint_(std::move(tint)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    rebuild();
}

// An empty text would leave the card blank below its title; the dash shows that there is no value.
QString FieldValue::displayText(const quarn::JSONValue& value) {
    const QString text = plain(value);
    return text.isEmpty() ? QString::fromUtf8(dash) : text;
}

void FieldValue::setValue(quarn::JSONValue value) {
    // An equal value keeps the present widgets, which saves rebuilding a whole list or table when
    // nothing changed.
    if (value == value_) return;
    value_ = std::move(value);
    rebuild();
}

void FieldValue::rebuild() {
    // Deleting a widget also takes it out of its layout, so the new content does not end up below
    // the old one.
    delete content_;
    content_ = makeContent();
    // Texts take the whole width to wrap in; the yes/no label keeps its own size.
    layout_->addWidget(content_, 0, field_.type == FieldType::boolean ? Qt::AlignLeft : Qt::Alignment());
}

// The widgets are made without a parent; adding the result to layout_ gives it to this widget, so
// a caller has to place it at once.
QWidget* FieldValue::makeContent() const {
    switch (field_.type) {
    case FieldType::text:
    case FieldType::integer:
    case FieldType::number:
        return valueLabel(displayText(value_), Theme::font(TextStyle::title3), Theme::label());
    case FieldType::longtext:
        return valueLabel(displayText(value_), Theme::font(TextStyle::callout), Theme::label());
    case FieldType::enumeration:
        // The tint sets a chosen option apart from free text, which has the same size but the
        // label colour.
        return valueLabel(displayText(value_), Theme::font(TextStyle::title3, QFont::Bold), tint_);
    case FieldType::boolean: {
        // Anything that reads as no yes/no at all counts as no.
        const bool yes = value_.boolValue().value_or(false);
        // Yes takes the tint for both symbol and text; no stays in the secondary colour.
        const QColor color = yes ? tint_ : Theme::secondaryLabel();
        auto* label = new SymbolLabel(yes ? "예" : "아니오",
                                      std::string(yes ? "checkmark.circle.fill" : "minus.circle"),
                                      Theme::font(TextStyle::title3, QFont::DemiBold), color, color);
        return label;
    }
    case FieldType::list:
        return listOf(value_);
    case FieldType::table:
        return tableOf(field_, value_);
    }
    // A type that matches no case is shown like a short text.
    return valueLabel(displayText(value_), Theme::font(TextStyle::title3), Theme::label());
}

} // namespace dravik
