/*
 * Draws a redaction run in two panes: the selected document with its findings highlighted on the
 * left, and on the right the counts per finder, a row for each finding and the masked text. The
 * constructor builds the fixed widgets once and watches three values of the run; refresh() then
 * reads the run's current state into them. The document and the finding rows are rebuilt only when
 * the text or spans differ from the copies kept from the last refresh, while the pills and masked
 * text are set on every refresh.
 */
#include "Dravik/UI/Screens/RedactView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "Dravik/Model/Screens/RedactLook.h"
#include "Dravik/UI/Components/Divider.h"
#include "Dravik/UI/Visual/OneLineLabel.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

constexpr int redactDocumentSize = 19;
// Pixels added between lines, not the height of a line: showDocument() passes it with
// LineDistanceHeight.
constexpr int redactLineSpacing = 6;
constexpr int redactSideWidth = 470;
constexpr int redactCategoryWidth = 84;
constexpr int redactMaskedMinimumHeight = 120;

QFont redactDocumentFont(QFont::Weight weight) {
    QFont font = Theme::font(TextStyle::body, weight);
    font.setPixelSize(redactDocumentSize);
    return font;
}

// Takes the colour by value, so the caller's colour keeps its own alpha; alpha runs from 0 (clear)
// to 1 (opaque).
QColor redactWithAlpha(QColor color, float alpha) {
    color.setAlphaF(alpha);
    return color;
}

} // namespace

// Both run and tint are moved into the base, so the parameters must not be read in the body. They
// also hide the accessors of the same names, hence this->run() and this->tint() below.
RedactView::RedactView(std::shared_ptr<vel::RedactRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent) {
    setObjectName("redactView");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(this);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(22, 22, 22, 22);
    leftColumn->setSpacing(12);
    title_ = textLabel({}, TextStyle::title2, Theme::label(), QFont::Bold, left);
    title_->setWordWrap(true);
    leftColumn->addWidget(title_);
    document_ = new QTextEdit(left);
    document_->setObjectName("redactDocument");
    document_->setReadOnly(true);
    // Must follow setReadOnly(), which resets the interaction flags and would drop selection by
    // keyboard.
    document_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    document_->setFrameShape(QFrame::NoFrame);
    document_->setFont(redactDocumentFont(QFont::Normal));
    document_->viewport()->setAutoFillBackground(false);
    leftColumn->addWidget(document_, 1);
    // Only the left pane stretches; the side column has a fixed width, so a wider window gives all
    // its extra room to the document.
    row->addWidget(left, 1);
    row->addWidget(divider(Qt::Vertical, this));

    auto* side = new QWidget(this);
    side->setFixedWidth(redactSideWidth);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(18, 18, 18, 18);
    sideColumn->setSpacing(10);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(8);
    rulePill_ = new Pill("규칙 0", "number", Theme::color(SystemColor::blue), true, side);
    modelPill_ = new Pill("AI 0", "sparkles", this->tint(), true, side);
    pills->addWidget(rulePill_);
    pills->addWidget(modelPill_);
    pills->addStretch(1);
    sideColumn->addLayout(pills);

    auto* list = new QWidget;
    spanList_ = new QVBoxLayout(list);
    spanList_->setContentsMargins(0, 0, 0, 0);
    spanList_->setSpacing(6);
    // This stretch stays the last item of the list and keeps the rows packed at the top;
    // showSpans() inserts in front of it.
    spanList_->addStretch(1);
    spanScroll_ = new QScrollArea(side);
    spanScroll_->setWidget(list);
    spanScroll_->setWidgetResizable(true);
    spanScroll_->setFrameShape(QFrame::NoFrame);
    spanScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sideColumn->addWidget(spanScroll_, 1);

    maskedSection_ = new QWidget(side);
    maskedSection_->setObjectName("redactMasked");
    auto* maskedColumn = new QVBoxLayout(maskedSection_);
    maskedColumn->setContentsMargins(0, 0, 0, 0);
    maskedColumn->setSpacing(10);
    maskedColumn->addWidget(divider(Qt::Horizontal, maskedSection_));
    maskedColumn->addWidget(new SectionTitle("가린 문서", "eye.slash", maskedSection_));
    masked_ = textLabel({}, TextStyle::callout, Theme::label(), QFont::Normal);
    masked_->setWordWrap(true);
    masked_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    masked_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    maskedScroll_ = new QScrollArea(maskedSection_);
    maskedScroll_->setObjectName("redactMaskedText");
    maskedScroll_->setWidget(masked_);
    maskedScroll_->setWidgetResizable(true);
    maskedScroll_->setFrameShape(QFrame::NoFrame);
    maskedScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    maskedScroll_->setMinimumHeight(redactMaskedMinimumHeight);
    maskedColumn->addWidget(maskedScroll_, 1);
    maskedSection_->hide();
    // The masked document takes the room the findings leave.
    sideColumn->addWidget(maskedSection_, 1);
    row->addWidget(side);

    // Watching starts last, when every widget that refresh() touches exists.
    binding().watch(this->run()->selected());
    binding().watch(this->run()->spans());
    binding().watch(this->run()->masked());
    binding().flush();
}

// Shares its test with highlightColor(), so a finding's category label and its highlight in the
// document have the same hue. A finder that is not a rule falls to the tint.
QColor RedactView::finderColor(const std::string& by) const {
    return RedactLook::isRuleFinder(by) ? Theme::color(SystemColor::blue) : tint();
}

QColor RedactView::highlightColor(const std::string& by) const {
    return RedactLook::isRuleFinder(by) ? redactWithAlpha(Theme::color(SystemColor::blue), 0.25f)
                                        : redactWithAlpha(tint(), 0.30f);
}

void RedactView::refresh() {
    const auto document = run()->selectedDocument();
    const auto spans = run()->spans().get();
    title_->setText(document ? qtext(document->title) : QString());
    // With no document selected the text is empty, which clears the previous document from the
    // view.
    const std::string text = document ? document->fullText() : std::string();
    // Spans count here as well as text, since the highlights are part of the drawn document.
    // Skipping an unchanged redraw leaves the reader's selection alone. drawnOnce_ forces the
    // first draw even when text and spans are empty and so equal the initial members.
    if (!drawnOnce_ || text != shownText_ || spans != shownSpans_) showDocument(text, spans);
    // Runs before shownSpans_ is overwritten, or the comparison would find no change, and before
    // the height limit at the end, which measures the new rows.
    if (!drawnOnce_ || spans != shownSpans_) showSpans(spans);
    shownText_ = text;
    shownSpans_ = spans;
    drawnOnce_ = true;
    rulePill_->setLook(qtext("규칙 " + std::to_string(RedactLook::countBy(spans, vel::PIIRules::byRules))),
                       "number", Theme::color(SystemColor::blue), true);
    modelPill_->setLook(qtext("AI " + std::to_string(RedactLook::countBy(spans, vel::RedactRun::byModel))),
                        "sparkles", tint(), true);
    const std::string masked = run()->masked().get();
    masked_->setText(qtext(masked));
    // An empty masked text also lifts the height limit set below, so the findings get the whole
    // column back.
    maskedSection_->setVisible(!masked.empty());
    // Beside the masked document the findings take no more room than their rows.
    spanScroll_->setMaximumHeight(masked.empty() ? QWIDGETSIZE_MAX
                                                 : spanScroll_->widget()->sizeHint().height());
}

// The text goes in first because setPlainText() replaces the content that the formats attach to.
// Line spacing is then merged into every block, and the highlights are laid over their ranges.
void RedactView::showDocument(const std::string& text, const std::vector<vel::PIISpan>& spans) {
    document_->setPlainText(qtext(text));
    QTextCursor all(document_->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(redactLineSpacing, QTextBlockFormat::LineDistanceHeight);
    all.mergeBlockFormat(spacing);
    for (const auto& run : RedactLook::highlights(text, spans)) {
        QTextCursor cursor(document_->document());
        // Cursor positions count UTF-16 units, so begin and end must be in those units, not in
        // bytes of the UTF-8 text: a Hangul syllable is one position but three bytes. The end is
        // exclusive: begin 4 and end 7 select the characters at 4, 5 and 6.
        cursor.setPosition(static_cast<int>(run.begin));
        cursor.setPosition(static_cast<int>(run.end), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        // run.span is an index into spans, so highlights() must have been given this same vector.
        // The loop variable hides the run() accessor here.
        format.setBackground(highlightColor(spans[run.span].by));
        format.setFont(redactDocumentFont(QFont::DemiBold));
        cursor.mergeCharFormat(format);
    }
}

// Rebuilds all rows instead of updating them. Pointers taken earlier from spanRows() dangle after
// this call.
void RedactView::showSpans(const std::vector<vel::PIISpan>& spans) {
    // Deleting a row at once also takes it out of the layout, so only the stretch is left and the
    // size hint read later in refresh() does not count old rows.
    for (auto* row : spanRows_)
        delete row;
    spanRows_.clear();
    auto* list = spanList_->parentWidget();
    for (const auto& span : spans) {
        auto* row = new QWidget(list);
        row->setObjectName("redactSpan");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* category =
            textLabel(qtext(span.category), TextStyle::caption, finderColor(span.by), QFont::DemiBold, row);
        // One width for all categories lines up the values of the rows beneath each other.
        category->setFixedWidth(redactCategoryWidth);
        line->addWidget(category);
        auto* value = new OneLineLabel(qtext(span.text), row);
        value->setFont(Theme::font(TextStyle::callout));
        line->addWidget(value, 1);
        // The masked form is computed here from the span's own text and category; it does not come
        // from the run's masked document, so it shows before that document exists.
        auto* maskedForm = new OneLineLabel(qtext(vel::PIIRules::mask(span.text, span.category)), row);
        QFont mono(Theme::monospaceFontFamily);
        mono.setPixelSize(Theme::pixelSize(TextStyle::callout));
        maskedForm->setFont(mono);
        QPalette palette = maskedForm->palette();
        palette.setColor(QPalette::WindowText, Theme::secondaryLabel());
        maskedForm->setPalette(palette);
        maskedForm->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The same stretch as the value's, so the two share the width left by the category.
        line->addWidget(maskedForm, 1);
        // Inserts just before the trailing stretch, which keeps the order of the spans: the first
        // row finds a count of 1 and goes to index 0, the second finds 2 and goes to index 1.
        spanList_->insertWidget(spanList_->count() - 1, row);
        spanRows_.push_back(row);
    }
}

} // namespace dravik
