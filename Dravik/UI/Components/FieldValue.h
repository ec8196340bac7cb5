#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnSupport/JSONValue.h"

class QVBoxLayout;

namespace dravik {

// One extracted value shown by its field's type: text and numbers as their display text ("—" when
// empty), an enumeration bold in the tint, yes/no with a symbol, a list as bullets, a table as a grid
// under its column titles. Main thread.
class FieldValue : public QWidget {
  public:
    FieldValue(quarn::FieldSpec field, quarn::JSONValue value, QColor tint, QWidget* parent = nullptr);

    void setValue(quarn::JSONValue value);
    const quarn::FieldSpec& field() const { return field_; }
    const quarn::JSONValue& value() const { return value_; }

    // The value's display text, or the dash when it is empty.
    static QString displayText(const quarn::JSONValue& value);
    static constexpr const char* dash = "\xE2\x80\x94";
    static constexpr int listSpacing = 4;
    static constexpr int tableColumnSpacing = 16;
    static constexpr int tableRowSpacing = 6;

  private:
    void rebuild();
    QWidget* makeContent() const;

    quarn::FieldSpec field_;
    quarn::JSONValue value_;
    QColor tint_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
};

} // namespace dravik
