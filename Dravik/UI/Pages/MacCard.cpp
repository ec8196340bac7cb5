/*
 * Turns a `MacCardContent` into widgets: a column of machine facts, a vertical divider, and a
 * column with the tier, the models and the reasons. `setContent` takes both the first content and
 * later updates. When something differs it stores the new content, has `build` make a whole new
 * body from it, and passes that body to the base class.
 */
#include "Dravik/UI/Pages/MacCard.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// A fixed width for the role makes the model titles line up although each line is a separate
// widget: with the spacing of 8, they start at 94.
constexpr int roleWidth = 86;

QWidget* modelLine(const ModelLine& line, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("mac.model");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* role = textLabel(qtext(line.role), TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, row);
    role->setObjectName("mac.model.role");
    role->setFixedWidth(roleWidth);
    auto* title = textLabel(qtext(line.title), TextStyle::callout, Theme::label(), QFont::DemiBold, row);
    title->setObjectName("mac.model.title");
    auto* detail =
        textLabel(qtext(line.detail), TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, row);
    detail->setObjectName("mac.model.detail");
    // One baseline for the three texts.
    layout->addWidget(role, 0, Qt::AlignBaseline);
    layout->addWidget(title, 0, Qt::AlignBaseline);
    layout->addWidget(detail, 0, Qt::AlignBaseline);
    // The stretch takes the spare width, so the three texts stay together at the left.
    layout->addStretch(1);
    return row;
}

} // namespace

MacCard::MacCard(MacCardContent content, QWidget* parent) : Card(20, nullptr, parent) {
    setObjectName("home.macCard");
    setContent(std::move(content));
}

// `built_` covers the first call: a content equal to the default one would otherwise count as
// already shown, and the card would stay without a body.
void MacCard::setContent(MacCardContent content) {
    // The monitor reports every few seconds; most reports change nothing the card shows.
    if (built_ && content == content_) return;
    built_ = true;
    content_ = std::move(content);
    // `content_` must be assigned before this, since `build` reads it. The call names `Card`
    // because this class's own `setContent` hides the base one, which takes the widget.
    Card::setContent(build());
}

QWidget* MacCard::build() {
    // The body is made without a parent; `setContent` hands it to the base class. The widgets made
    // below get the body as their parent and go away with it.
    auto* body = new QWidget;
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(28);

    auto* machine = new QVBoxLayout;
    machine->setSpacing(10);
    machine->addWidget(new SymbolLabel("이 컴퓨터", std::string("laptopcomputer"),
                                       Theme::font(TextStyle::headline), Theme::label(), Theme::label(),
                                       body));
    auto* product = textLabel(qtext(content_.product), TextStyle::title2, Theme::label(), QFont::Bold, body);
    product->setObjectName("mac.product");
    machine->addWidget(product);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    for (size_t i = 0; i < content_.rows.size(); ++i) {
        const auto& entry = content_.rows[i];
        auto* label =
            textLabel(qtext(entry.label), TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, body);
        QColor color = Theme::label();
        // The match is on the exact label text, so a row whose label is worded differently keeps
        // the normal text colour. A match is green when `appleAvailable` is set and orange when it
        // isn't.
        if (entry.label == "Apple Intelligence")
            color = Theme::color(content_.appleAvailable ? SystemColor::green : SystemColor::orange);
        auto* value = textLabel(qtext(entry.value), TextStyle::callout, color, QFont::Normal, body);
        value->setObjectName("mac.row");
        // The values share one object name, so this property is what tells them apart in a lookup.
        value->setProperty("label", qtext(entry.label));
        grid->addWidget(label, static_cast<int>(i), 0, Qt::AlignLeft);
        grid->addWidget(value, static_cast<int>(i), 1, Qt::AlignLeft);
    }
    machine->addLayout(grid);
    // Keeps the facts at the top when the other column is the taller one.
    machine->addStretch(1);
    row->addLayout(machine);

    auto* divider = new QFrame(body);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette palette = divider->palette();
    // A line frame with a plain shadow is drawn in the palette's WindowText colour, so that role
    // is the one to change.
    palette.setColor(QPalette::WindowText, Theme::separator());
    divider->setPalette(palette);
    row->addWidget(divider);

    auto* plan = new QVBoxLayout;
    plan->setSpacing(10);
    plan->addWidget(new SymbolLabel("이 컴퓨터에 맞게 고른 모델", std::string("cpu"),
                                    Theme::font(TextStyle::headline), Theme::label(), Theme::label(), body));
    auto* tier = textLabel(qtext(content_.tierTitle), TextStyle::callout, Theme::secondaryLabel(),
                           QFont::Normal, body);
    tier->setObjectName("mac.tier");
    plan->addWidget(tier);
    for (const auto& line : content_.models)
        plan->addWidget(modelLine(line, body));
    // Without reasons nothing is added, and the column ends after the model lines.
    for (const auto& reason : content_.reasons) {
        auto* note =
            new SymbolLabel(qtext(reason), std::string("info.circle"), Theme::font(TextStyle::caption),
                            Theme::secondaryLabel(), Theme::secondaryLabel(), body);
        note->setObjectName("mac.reason");
        plan->addWidget(note);
    }
    plan->addStretch(1);
    row->addLayout(plan);
    // Spare width goes to the right of both columns, so they keep to the left when the card is
    // wide.
    row->addStretch(1);
    return body;
}

} // namespace dravik
