/*
 * Draws the exam column, which has two faces: an explanation in numbered steps before there are
 * results, and the score with one clickable row per question afterwards. The constructor builds
 * both faces, and display() picks one by whether the results are empty and fills in its texts. The
 * rows are remade only when the results differ from those last shown. The panel holds no run: data
 * arrives as arguments of display(), and a clicked question leaves through onAsk.
 */
#include "Dravik/UI/Screens/RagExamPanel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Dravik/Model/Screens/RagLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"
#include "Dravik/UI/Visual/OneLineLabel.h"
#include "Dravik/UI/Visual/Spinner.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// The number of an explanation line, white in a circle of the tint.
class RagNumberBadge : public QWidget {
  public:
    // The size is ExamStep's circle constant, and the fixed square keeps the ellipse round.
    RagNumberBadge(int number, QColor tint, QWidget* parent) : QWidget(parent), number_(number), tint_(tint) {
        setFixedSize(ExamStep::circle, ExamStep::circle);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // No pen for the disc, so it gets no outline; the pen is set to white only afterwards, for
        // the number.
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint_);
        painter.drawEllipse(rect());
        painter.setPen(Qt::white);
        painter.setFont(Theme::font(TextStyle::caption, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

  private:
    int number_;
    QColor tint_;
};

// A plain button whose label is the row laid out inside it; the whole row takes clicks.
class RagResultButton : public QPushButton {
  public:
    explicit RagResultButton(QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The button has no text or icon of its own, so the base class would not know how tall the row
    // is; the hint comes from the layout inside it.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    // A least width of 0 keeps a long question from forcing the list wider than the panel, while
    // the height still covers both lines.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

  protected:
    // Leaves out the base class's painting. The labels inside draw themselves, so all that is
    // drawn here is a faint ground under the mouse, and none while the row is disabled.
    void paintEvent(QPaintEvent*) override {
        if (!underMouse() || !isEnabled()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor hover = Theme::secondaryLabel();
        hover.setAlphaF(0.08);
        painter.setBrush(hover);
        painter.drawRoundedRect(rect(), 6, 6);
    }
};

// The vertical policy Minimum makes the hinted height a lower limit, so the layout does not
// squeeze wrapped lines together.
QLabel* ragWrappingLabel(const QString& text, TextStyle style, QColor color, QFont::Weight weight,
                         QWidget* parent) {
    auto* label = textLabel(text, style, color, weight, parent);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

} // namespace

ExamStep::ExamStep(int number, const QString& text, QColor tint, QWidget* parent)
    : QWidget(parent), number_(number) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Aligned to the top, the badge stays beside the first line when the text wraps.
    row->addWidget(new RagNumberBadge(number, tint, this), 0, Qt::AlignTop);
    text_ = ragWrappingLabel(text, TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, this);
    row->addWidget(text_, 1);
}

QString ExamStep::text() const {
    return text_->text();
}

void ExamStep::setText(const QString& text) {
    text_->setText(text);
}

RagExamPanel::RagExamPanel(QColor tint, QWidget* parent) : QWidget(parent), tint_(tint) {
    setObjectName("ragExamPanel");
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    title_ = new SectionTitle(QString(), "checklist", this);
    column->addWidget(title_);

    before_ = new QWidget(this);
    auto* beforeColumn = new QVBoxLayout(before_);
    beforeColumn->setContentsMargins(0, 0, 0, 0);
    beforeColumn->setSpacing(10);
    intro_ = ragWrappingLabel({}, TextStyle::callout, Theme::label(), QFont::Normal, before_);
    beforeColumn->addWidget(intro_);
    auto* stepList = new QVBoxLayout;
    stepList->setContentsMargins(0, 4, 0, 0);
    stepList->setSpacing(8);
    // The steps are made once, without text; display() fills them in because their wording depends
    // on the number of questions.
    for (int number = 1; number <= 3; ++number) {
        steps_.push_back(new ExamStep(number, {}, tint_, before_));
        stepList->addWidget(steps_.back());
    }
    beforeColumn->addLayout(stepList);
    // Sits inside before_, so the spinner row disappears with the explanation as soon as results
    // are shown.
    running_ = new QWidget(before_);
    auto* runningRow = new QHBoxLayout(running_);
    runningRow->setContentsMargins(0, 6, 0, 0);
    runningRow->setSpacing(8);
    spinner_ = new Spinner(14, running_);
    runningRow->addWidget(spinner_);
    runningText_ = textLabel({}, TextStyle::callout, Theme::secondaryLabel(), QFont::Normal, running_);
    runningRow->addWidget(runningText_, 1);
    beforeColumn->addWidget(running_);
    column->addWidget(before_);

    after_ = new QWidget(this);
    auto* afterColumn = new QVBoxLayout(after_);
    afterColumn->setContentsMargins(0, 0, 0, 0);
    afterColumn->setSpacing(10);
    auto* scoreRow = new QHBoxLayout;
    scoreRow->setSpacing(6);
    QFont big = Theme::font(TextStyle::title, QFont::Bold);
    big.setPixelSize(44);
    score_ = textLabel({}, big, Theme::color(SystemColor::green), after_);
    // Both labels sit on a common baseline, so the small text lines up with the foot of the large
    // digits.
    scoreRow->addWidget(score_, 0, Qt::AlignBaseline);
    outOf_ = textLabel({}, TextStyle::title3, Theme::secondaryLabel(), QFont::DemiBold, after_);
    scoreRow->addWidget(outOf_, 0, Qt::AlignBaseline);
    scoreRow->addStretch(1);
    afterColumn->addLayout(scoreRow);
    verdict_ = ragWrappingLabel({}, TextStyle::callout, Theme::label(), QFont::DemiBold, after_);
    afterColumn->addWidget(verdict_);
    commentary_ = ragWrappingLabel({}, TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, after_);
    afterColumn->addWidget(commentary_);
    auto* line = new QFrame(after_);
    line->setFixedHeight(1);
    // The line is the frame's own background: filling uses the palette's Window colour, which is
    // why that role is set below.
    line->setAutoFillBackground(true);
    QPalette lineColor = line->palette();
    lineColor.setColor(QPalette::Window, Theme::separator());
    line->setPalette(lineColor);
    afterColumn->addSpacing(2);
    afterColumn->addWidget(line);
    afterColumn->addSpacing(2);
    afterColumn->addWidget(ragWrappingLabel(
        QString::fromUtf8(RagLook::examRowHint.data(), static_cast<int>(RagLook::examRowHint.size())),
        TextStyle::caption, Theme::secondaryLabel(), QFont::Normal, after_));
    auto* scroll = new QScrollArea(after_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    rowList_ = new QVBoxLayout(list);
    rowList_->setContentsMargins(0, 0, 0, 0);
    rowList_->setSpacing(2);
    // This stretch stays the last item of the list and pushes a few rows to the top; showRows()
    // counts on it being there.
    rowList_->addStretch(1);
    scroll->setWidget(list);
    afterColumn->addWidget(scroll, 1);
    column->addWidget(after_, 1);
    // While after_ is hidden this takes the spare height and keeps the explanation at the top.
    // With results showing, after_ has the stretch factor and takes the height itself.
    column->addStretch(0);
}

// Can be called as often as wanted with the present values. Only the visible face gets new texts;
// the hidden one keeps its old ones until it is shown again.
void RagExamPanel::display(const std::optional<vel::Corpus>& corpus, const std::vector<vel::RagEval>& evals,
                           bool testing, bool stepRunning) {
    const size_t count = RagLook::examCount(corpus, evals);
    title_->setText(qtext(RagLook::examTitle(count)));
    const bool results = !evals.empty();
    before_->setVisible(!results);
    after_->setVisible(results);
    if (!results) {
        intro_->setText(qtext(RagLook::examIntro(count)));
        const auto texts = RagLook::examSteps(count);
        // Runs over the three step widgets, so examSteps() has to provide at least three texts.
        for (size_t index = 0; index < steps_.size(); ++index)
            steps_[index]->setText(qtext(texts[index]));
        running_->setVisible(testing);
        runningText_->setText(qtext(RagLook::examRunning(count)));
    } else {
        score_->setText(QString::number(vel::RagEvals::withinTopFour(evals)));
        setTextColor(score_, Theme::color(RagLook::examScoreColor(evals)));
        outOf_->setText(qtext(RagLook::examOutOf(evals.size())));
        verdict_->setText(qtext(vel::RagEvals::verdict(evals)));
        commentary_->setText(qtext(vel::RagEvals::commentary(evals)));
        // An empty commentary is hidden, so that no gap is left between the verdict and the line.
        commentary_->setVisible(!commentary_->text().isEmpty());
    }
    // The first call always gets through, as nothing is remembered yet. Results that become empty
    // also differ from the old ones, so the old rows are removed then.
    if (!shownEvals_ || *shownEvals_ != evals) showRows(evals);
    // Has to follow showRows(), because new rows start out enabled. With a step running, the rows
    // stay visible but cannot be clicked.
    for (auto* row : rows_)
        row->setEnabled(!stepRunning);
}

void RagExamPanel::showRows(const std::vector<vel::RagEval>& evals) {
    shownEvals_ = evals;
    // Deleting a row also takes it out of rowList_, leaving the stretch behind. rows_ is cleared
    // straight after, since its pointers are dangling by then.
    for (auto* row : rows_)
        delete row;
    rows_.clear();
    for (const auto& result : evals) {
        auto* row = new RagResultButton(rowList_->parentWidget());
        row->setObjectName("ragExamRow");
        auto* content = new QHBoxLayout(row);
        content->setContentsMargins(0, 3, 0, 3);
        const MarkLook mark = retrievalResultMark(result.isFound());
        auto* icon = new QLabel(row);
        icon->setPixmap(SymbolIcon::pixmap(mark.symbol, 16, Theme::color(mark.tint), devicePixelRatioF()));
        SymbolIcon::markSymbol(icon, mark.symbol);
        content->addWidget(icon, 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(1);
        auto* question = new OneLineLabel(qtext(result.question), row);
        question->setFont(Theme::font(TextStyle::callout));
        lines->addWidget(question);
        auto* line = new OneLineLabel(qtext(result.line()), row);
        line->setFont(Theme::font(TextStyle::caption));
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, Theme::secondaryLabel());
        line->setPalette(palette);
        lines->addWidget(line);
        content->addLayout(lines, 1);
        // The click comes after this call has returned, when `result` may no longer exist, so the
        // handler keeps its own copy of the question.
        const std::string asked = result.question;
        QObject::connect(row, &QPushButton::clicked, this, [this, asked] {
            if (onAsk) onAsk(asked);
        });
        // Inserts before the closing stretch. The first row finds a count of 1 and goes to index
        // 0, the second finds 2 and goes to index 1, so the rows keep the order of the results.
        rowList_->insertWidget(rowList_->count() - 1, row);
        rows_.push_back(row);
    }
}

QString RagExamPanel::title() const {
    return title_->text();
}

// Asks for isHidden() because isVisible() is also false while the panel or its window is not on
// screen. This tells what display() chose, shown or not.
bool RagExamPanel::showsResults() const {
    return !after_->isHidden();
}

std::vector<ExamStep*> RagExamPanel::steps() const {
    return steps_;
}

// The pointers hold only until the results change, as showRows() deletes the old buttons.
std::vector<QPushButton*> RagExamPanel::rows() const {
    return rows_;
}

} // namespace dravik
