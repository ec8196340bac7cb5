#include "Dravik/UI/Components/FieldCards.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "Dravik/UI/Components/FieldValue.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// One field's card: the title over the value on a rounded ground.
class FieldCard : public QWidget {
  public:
    FieldCard(const quarn::FieldSpec& field, quarn::JSONValue value, const QColor& tint) {
        // Equal columns: the grid shares the width by stretch alone, whatever the card holds.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setMinimumHeight(FieldCards::cardMinimumHeight);
        auto* layout = new QVBoxLayout(this);
        const int padding = FieldCards::cardPadding;
        layout->setContentsMargins(padding, padding, padding, padding);
        layout->setSpacing(FieldCards::cardSpacing);
        auto* title = new QLabel(QString::fromStdString(field.title));
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        title->setFont(Theme::font(TextStyle::caption, QFont::DemiBold));
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, Theme::secondaryLabel());
        title->setPalette(palette);
        layout->addWidget(title);
        value_ = new FieldValue(field, std::move(value), tint);
        layout->addWidget(value_);
        layout->addStretch(1);
    }

    FieldValue* value() const { return value_; }

  protected:
    // A column that is briefly shorter than its content (the panel grows while a text streams below and
    // its scroll area has not followed yet) squeezes what it can: the card keeps its text's height.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int needed = std::max(FieldCards::cardMinimumHeight, layout()->heightForWidth(width()));
        if (needed != minimumHeight()) setMinimumHeight(needed);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath ground;
        ground.addRoundedRect(QRectF(rect()), FieldCards::cardCornerRadius, FieldCards::cardCornerRadius);
        painter.fillPath(ground, Theme::secondaryBackground());
    }

  private:
    FieldValue* value_;
};

} // namespace

FieldCards::FieldCards(std::vector<quarn::FieldSpec> fields, std::optional<quarn::JSONValue> value,
                       QColor tint, int columns, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)), value_(std::move(value)), columns_(std::max(1, columns)) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(spacing);
    grid_->setVerticalSpacing(spacing);
    for (int column = 0; column < columns_; ++column) {
        grid_->setColumnStretch(column, 1);
        grid_->setColumnMinimumWidth(column, minimumColumnWidth);
    }
    int row = 0;
    int column = 0;
    for (const auto& field : fields_) {
        const int cells = span(field, columns_);
        // A card that does not fit beside the ones before it starts the next row.
        if (column + cells > columns_) {
            ++row;
            column = 0;
        }
        auto* card = new FieldCard(field, member(value_, field.name), tint);
        grid_->addWidget(card, row, column, 1, cells, Qt::AlignTop);
        values_.push_back(card->value());
        column += cells;
        if (column >= columns_) {
            ++row;
            column = 0;
        }
    }
    // Spare height goes below the cards, not between them.
    grid_->setRowStretch(column == 0 ? row : row + 1, 1);
}

void FieldCards::setValue(std::optional<quarn::JSONValue> value) {
    value_ = std::move(value);
    for (size_t index = 0; index < fields_.size(); ++index)
        values_[index]->setValue(member(value_, fields_[index].name));
}

int FieldCards::span(const quarn::FieldSpec& field, int columns) {
    using FieldType = quarn::FieldSpec::FieldType;
    const bool wide = field.type == FieldType::table || field.type == FieldType::longtext;
    return wide ? std::min(std::max(1, columns), 3) : 1;
}

quarn::JSONValue FieldCards::member(const std::optional<quarn::JSONValue>& value, const std::string& name) {
    if (!value) return {};
    const quarn::JSONValue* found = value->get(name);
    return found ? *found : quarn::JSONValue();
}

} // namespace dravik
