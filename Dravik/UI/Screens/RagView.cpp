#include "Dravik/UI/Screens/RagView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Dravik/Model/RagLook.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/FlowLayout.h"
#include "Dravik/UI/PagePieces.h"
#include "Dravik/UI/Pill.h"
#include "Dravik/UI/Screens/RagExamPanel.h"
#include "Dravik/UI/Spinner.h"
#include "Dravik/UI/SymbolLabel.h"
#include "Dravik/UI/TextLabel.h"
#include "Dravik/UI/Theme.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

constexpr double ragCardRadius = 16;
constexpr double ragRowRadius = 10;

// A rounded ground of one colour behind its children.
class RagTintedBox : public QWidget {
  public:
    RagTintedBox(QColor fill, double radius, QWidget* parent)
        : QWidget(parent), fill_(fill), radius_(radius) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

  private:
    QColor fill_;
    double radius_;
};

// The score as a bar out of 1: a faint track and a fill of the tint.
class RagScoreBar : public QWidget {
  public:
    RagScoreBar(double fill, QColor tint, QWidget* parent) : QWidget(parent), fill_(fill), tint_(tint) {
        setFixedSize(PassageRow::barWidth, 6);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor track = Theme::secondaryLabel();
        track.setAlphaF(0.18);
        painter.setBrush(track);
        const QRectF whole(rect());
        painter.drawRoundedRect(whole, 3, 3);
        if (fill_ <= 0) return;
        // Beyond 1 the bar stays full.
        const double width = std::min(fill_, 1.0) * whole.width();
        painter.setBrush(tint_);
        painter.drawRoundedRect(QRectF(whole.left(), whole.top(), width, whole.height()), 3, 3);
    }

  private:
    double fill_;
    QColor tint_;
};

QColor ragWithAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

} // namespace

// MARK: - Passage row

PassageRow::PassageRow(size_t position, const vel::RagHit& hit, QColor tint, QWidget* parent)
    : QWidget(parent), fill_(RagLook::scoreFill(hit.score)) {
    setObjectName("ragPassage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);
    auto* head = new QHBoxLayout;
    title_ = textLabel(qtext(RagLook::passageTitle(position, hit.chunk.title)), TextStyle::headline,
                       Theme::label(), QFont::DemiBold, this);
    head->addWidget(title_);
    head->addWidget(new Pill(qtext(hit.chunk.kind), std::nullopt, Theme::secondaryLabel(), false, this));
    head->addStretch(1);
    head->addWidget(new RagScoreBar(fill_, tint, this));
    QFont digits = Theme::font(TextStyle::caption);
    score_ = textLabel(qtext(RagLook::scoreText(hit.score)), digits, Theme::secondaryLabel(), this);
    head->addWidget(score_);
    column->addLayout(head);
    column->addWidget(new ClampedText(qtext(hit.chunk.text), Theme::font(TextStyle::callout),
                                      Theme::secondaryLabel(), 3, this));
}

QString PassageRow::title() const {
    return title_->text();
}

QString PassageRow::scoreText() const {
    return score_->text();
}

void PassageRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::secondaryBackground());
    painter.drawRoundedRect(QRectF(rect()), ragRowRadius, ragRowRadius);
}

// MARK: - Writing row

WritingRow::WritingRow(QWidget* parent) : QWidget(parent), tick_(new QTimer(this)) {
    setObjectName("ragWriting");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new Spinner(16, this));
    label_ = textLabel({}, TextStyle::title3, Theme::secondaryLabel(), QFont::Normal, this);
    row->addWidget(label_, 1);
    started_.start();
    tick_->setInterval(1000);
    QObject::connect(tick_, &QTimer::timeout, this, [this] { showSeconds(); });
}

void WritingRow::setWriting(const std::string& writing) {
    if (writing != writing_) {
        writing_ = writing;
        started_.restart();
    }
    showSeconds();
}

void WritingRow::clear() {
    writing_.clear();
}

QString WritingRow::text() const {
    return label_->text();
}

void WritingRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showSeconds();
    tick_->start();
}

void WritingRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    tick_->stop();
}

void WritingRow::showSeconds() {
    label_->setText(qtext(RagLook::writingLine(writing_, static_cast<double>(started_.elapsed()) / 1000.0)));
}

// MARK: - The screen

RagView::RagView(std::shared_ptr<vel::RagRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent) {
    setObjectName("ragView");
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* left = new QWidget(this);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    root->addWidget(left, 1);

    question_ = new QLineEdit(left);
    question_->setObjectName("ragQuestion");
    question_->setPlaceholderText("질문");
    question_->setFont(Theme::font(TextStyle::title2));
    column->addWidget(question_);
    QObject::connect(question_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { this->run()->question(text.toStdString()); });
    // Return asks without the button's checks on the question, so the run says what is missing; never
    // while a step runs or documents are being indexed.
    QObject::connect(question_, &QLineEdit::returnPressed, this, [this] {
        const auto& running = *this->run();
        if (RagLook::returnAsks(running.state().isRunning(), running.indexing().get())) ask();
    });

    exampleRow_ = new QWidget(left);
    auto* examples = new FlowLayout(8, exampleRow_);
    examples->setContentsMargins(0, 0, 0, 0);
    column->addWidget(exampleRow_);

    answerCard_ = new RagTintedBox(ragWithAlpha(this->tint(), 0.07), ragCardRadius, left);
    answerCard_->setObjectName("ragAnswerCard");
    auto* card = new QVBoxLayout(answerCard_);
    card->setContentsMargins(18, 18, 18, 18);
    card->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(new SymbolLabel("답", "text.bubble", Theme::font(TextStyle::headline, QFont::DemiBold),
                                    this->tint(), this->tint(), answerCard_));
    answerSpinner_ = new Spinner(14, answerCard_);
    head->addWidget(answerSpinner_);
    head->addStretch(1);
    card->addLayout(head);
    writingRow_ = new WritingRow(answerCard_);
    card->addWidget(writingRow_);
    answerText_ = new StreamText({}, 21, "…", answerCard_);
    card->addWidget(answerText_);
    column->addWidget(answerCard_);

    passages_ = new QWidget(left);
    auto* passageColumn = new QVBoxLayout(passages_);
    passageColumn->setContentsMargins(0, 0, 0, 0);
    passageColumn->setSpacing(8);
    passageColumn->addWidget(new SectionTitle("찾은 근거", "doc.text.magnifyingglass", passages_));
    auto* scroll = new QScrollArea(passages_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    passageList_ = new QVBoxLayout(list);
    passageList_->setContentsMargins(0, 0, 0, 0);
    passageList_->setSpacing(8);
    passageList_->addStretch(1);
    scroll->setWidget(list);
    passageColumn->addWidget(scroll, 1);
    column->addWidget(passages_, 1);

    hint_ = new StartHint("magnifyingglass", qtext(RagLook::hintText(false, 0)), this->tint(), left);
    column->addWidget(hint_, 1);
    column->addStretch(0);

    examDivider_ = new QFrame(this);
    examDivider_->setFixedWidth(1);
    examDivider_->setAutoFillBackground(true);
    QPalette line = examDivider_->palette();
    line.setColor(QPalette::Window, Theme::separator());
    examDivider_->setPalette(line);
    root->addWidget(examDivider_);
    examPanel_ = new RagExamPanel(this->tint(), this);
    examPanel_->onAsk = [this](const std::string& question) {
        this->run()->question(question);
        ask();
    };
    root->addWidget(examPanel_);

    const auto& watched = *this->run();
    binding().watch(watched.question());
    binding().watch(watched.hits());
    binding().watch(watched.answer());
    binding().watch(watched.writing());
    binding().watch(watched.evals());
    binding().watch(watched.userDocs());
    binding().watch(watched.indexing());
    binding().watch(watched.answeredOnce());
    binding().flush();
}

void RagView::ask() {
    auto asking = run();
    asking->launch([asking] {
        asking->run(0);
        if (asking->state().statusOf(0).isDone()) asking->run(1);
    });
}

std::vector<QWidget*> RagView::exampleButtons() const {
    std::vector<QWidget*> buttons;
    for (int index = 0; index < exampleRow_->layout()->count(); ++index)
        buttons.push_back(exampleRow_->layout()->itemAt(index)->widget());
    return buttons;
}

std::vector<PassageRow*> RagView::passageRows() const {
    std::vector<PassageRow*> rows;
    for (int index = 0; index < passageList_->count(); ++index) {
        if (auto* row = dynamic_cast<PassageRow*>(passageList_->itemAt(index)->widget())) rows.push_back(row);
    }
    return rows;
}

void RagView::showExamples(const std::vector<std::string>& examples) {
    if (examples == shownExamples_) return;
    shownExamples_ = examples;
    auto* layout = exampleRow_->layout();
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& example : examples) {
        auto* button =
            new PageButton(qtext(example), PageButton::Style::bordered, tint(), false, exampleRow_);
        button->setObjectName("ragExample");
        QObject::connect(button, &QPushButton::clicked, this, [this, example] { run()->question(example); });
        layout->addWidget(button);
    }
}

void RagView::showPassages(const std::vector<vel::RagHit>& hits) {
    if (shownHits_ == hits) return;
    shownHits_ = hits;
    while (passageList_->count() > 1) {
        auto* item = passageList_->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (size_t position = 0; position < hits.size(); ++position)
        passageList_->insertWidget(static_cast<int>(position),
                                   new PassageRow(position + 1, hits[position], tint()));
}

void RagView::refresh() {
    const auto& shown = *run();
    const auto& state = shown.state();
    const std::string question = shown.question().get();
    if (question_->text().toStdString() != question) question_->setText(qtext(question));
    showExamples(shown.examples());

    const std::string answer = shown.answer().get();
    const auto writing = shown.writing().get();
    const vel::StepStatus answering = state.statusOf(1);
    answerCard_->setVisible(RagLook::answerCardShown(answer, answering));
    answerSpinner_->setVisible(answering.kind == vel::StepStatus::Kind::running && !answer.empty());
    const bool showsWriting = answer.empty() && writing.has_value();
    if (writing) {
        writingRow_->setWriting(*writing);
    } else {
        writingRow_->clear();
    }
    writingRow_->setVisible(showsWriting);
    answerText_->setVisible(!showsWriting);
    answerText_->setText(answer);

    const auto hits = shown.hits().get();
    showPassages(hits);
    const auto area = RagLook::sampleArea(hits.size(), answer);
    passages_->setVisible(area == RagLook::SampleArea::passages);
    hint_->setVisible(area == RagLook::SampleArea::hint);

    const bool exam = shown.showsEvaluation();
    examDivider_->setVisible(exam);
    examPanel_->setVisible(exam);
    if (exam) {
        examPanel_->display(shown.corpus(), shown.evals().get(),
                            state.statusOf(2).kind == vel::StepStatus::Kind::running, state.isRunning());
    }
}

} // namespace dravik
