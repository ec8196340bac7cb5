#pragma once

#include <QColor>
#include <QWidget>
#include <optional>
#include <vector>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnSupport/JSONValue.h"

class QGridLayout;

namespace dravik {

class FieldValue;

// Extracted values as a form: one card per field in a grid of `columns` equal columns, the field's title
// over its value. Tables and long texts span up to three columns. Main thread.
class FieldCards : public QWidget {
  public:
    FieldCards(std::vector<quarn::FieldSpec> fields, std::optional<quarn::JSONValue> value, QColor tint,
               int columns, QWidget* parent = nullptr);

    // The extracted object; the cards stay and show the new values.
    void setValue(std::optional<quarn::JSONValue> value);
    const std::optional<quarn::JSONValue>& value() const { return value_; }
    // The columns laid out: fewer than one count as one.
    int columns() const { return columns_; }
    QGridLayout* grid() const { return grid_; }
    const std::vector<FieldValue*>& values() const { return values_; }

    // The columns a field's card asks for.
    static int span(const quarn::FieldSpec& field, int columns);
    // The member of `value` named `name`; null when there is no value, it is no object or lacks it.
    static quarn::JSONValue member(const std::optional<quarn::JSONValue>& value, const std::string& name);

    static constexpr int spacing = 12;
    static constexpr int minimumColumnWidth = 10;
    static constexpr int cardPadding = 12;
    static constexpr int cardMinimumHeight = 64;
    static constexpr int cardSpacing = 6;
    static constexpr double cardCornerRadius = 12;

  private:
    std::vector<quarn::FieldSpec> fields_;
    std::optional<quarn::JSONValue> value_;
    int columns_;
    QGridLayout* grid_;
    std::vector<FieldValue*> values_;
};

} // namespace dravik
