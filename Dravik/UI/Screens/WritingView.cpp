/*
 * Builds a two-pane writing screen and keeps it in step with one run. User input goes to the run
 * and not straight to other widgets: the picker, the editor and the apply button call setText on
 * it, and a rewrite button goes through press. The constructor watches the run's text, selected
 * action and results, and refresh copies the run's state back into the widgets. Besides the widget
 * pointers, the screen's own state is shown_, the title of the last pressed action, which decides
 * together with the results what the pane shows.
 */
#include "Dravik/UI/Screens/WritingView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/TextScreenLook.h"
#include "Dravik/UI/Components/SegmentedPicker.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

// Names the colour as #AARRGGBB, so a translucent theme colour keeps its alpha in a style sheet:
// black at alpha 128 becomes #80000000, where the plain name() would give #000000.
QString writingColorName(const QColor& color) {
    return color.name(QColor::HexArgb);
}

} // namespace

WritingView::WritingView(std::shared_ptr<vel::WritingRun> run, QColor tint, QWidget* parent)
    : FlowScreenBase(std::move(run), std::move(tint), parent) {
    // The parameter `run` hides the method of that name and has already been moved into the base,
    // so the body reaches the run through this->run().
    const auto& config = this->run()->config();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget;
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(20, 20, 20, 20);
    leftColumn->setSpacing(10);
    std::vector<SegmentedPicker::Option> options;
    for (size_t index = 0; index < config.samples.size(); ++index)
        options.push_back({qtext(config.samples[index].title), static_cast<int>(index)});
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    pickerRow->addWidget(textLabel("글", TextStyle::body, Theme::label()));
    samples_ = new SegmentedPicker(std::move(options));
    // Selected before onChange is assigned, so showing the first sample here does not overwrite
    // the run's text.
    if (!config.samples.empty()) samples_->setSelected(0);
    samples_->onChange = [this](const SegmentedPicker::Value& value) {
        auto index = static_cast<size_t>(std::get<int>(value));
        const auto& samples = this->run()->config().samples;
        // A negative value turns into a huge size_t in the cast, so this one check covers both
        // ends: with three samples only 0, 1 and 2 get through.
        if (index < samples.size()) this->run()->setText(samples[index].text);
    };
    pickerRow->addWidget(samples_);
    pickerRow->addStretch(1);
    leftColumn->addLayout(pickerRow);

    editor_ = new QPlainTextEdit;
    QFont editorFont = Theme::font(TextStyle::body);
    editorFont.setPixelSize(20);
    editor_->setFont(editorFont);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setStyleSheet(QString("QPlainTextEdit { background: %1; border-radius: 12px; padding: 8px; }")
                               .arg(writingColorName(Theme::secondaryBackground())));
    connect(editor_, &QPlainTextEdit::textChanged, this,
            [this] { this->run()->setText(editor_->toPlainText().toStdString()); });
    leftColumn->addWidget(editor_, 1);
    row->addWidget(left, 1);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    divider->setStyleSheet(
        QString("background: %1; border: none;").arg(writingColorName(Theme::separator())));
    row->addWidget(divider);

    auto* right = new QWidget;
    right->setFixedWidth(sideWidth);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(20, 20, 20, 20);
    rightColumn->setSpacing(12);
    auto* buttons = new QHBoxLayout;
    for (size_t index = 0; index < config.actions.size(); ++index) {
        const auto& action = config.actions[index];
        auto* button = new QPushButton(qtext(action.title));
        button->setIcon(SymbolIcon::icon(action.icon, 16, Qt::white));
        SymbolIcon::markSymbol(button, action.icon);
        button->setCursor(Qt::PointingHandCursor);
        // Captures the index and not the loop's action reference; press looks the action up again
        // at click time.
        connect(button, &QPushButton::clicked, this, [this, index] { press(index); });
        buttons->addWidget(button);
        actions_.push_back(button);
    }
    buttons->addStretch(1);
    rightColumn->addLayout(buttons);

    caption_ = new SymbolLabel(QString(), std::string("cpu"), Theme::font(TextStyle::caption),
                               Theme::secondaryLabel(), Theme::secondaryLabel());
    rightColumn->addWidget(caption_);

    result_ = new StreamText(std::string(), 20, "위의 버튼 하나를 누르세요");
    // A bar only where the text is longer than the pane; when it shows, the text keeps clear of it.
    auto* scroll = new QScrollArea;
    resultScroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* paneContent = new QWidget;
    auto* pane = new QVBoxLayout(paneContent);
    pane->setContentsMargins(0, 0, 10, 0);
    failure_ = new FailureLine("writingFailure", paneContent);
    pane->addWidget(failure_);
    pane->addWidget(result_);
    pane->addStretch(1);
    scroll->setWidget(paneContent);
    rightColumn->addWidget(scroll, 1);

    apply_ = new QPushButton("왼쪽 글에 적용");
    apply_->setMinimumHeight(32);
    connect(apply_, &QPushButton::clicked, this, [this] {
        // Read at click time, so the newest results are applied; the editor itself is changed by
        // refresh, once the run's text differs from it.
        auto text = writingPaneText(shown_, this->run()->results().get());
        this->run()->setText(text);
    });
    rightColumn->addWidget(apply_, 0, Qt::AlignLeft);
    row->addWidget(right);

    // Started last: refresh dereferences the editor, caption, failure line, result and apply
    // button, and the header gives those pointers no initial value.
    binding().watch(this->run()->text());
    binding().watch(this->run()->selectedAction());
    binding().watch(this->run()->results());
    binding().flush();
}

void WritingView::styleAction(QPushButton* button, bool selected) const {
    const QColor ground = Theme::groundUnderWhite(selected ? tint() : QColor(142, 142, 147));
    button->setStyleSheet(
        QString("QPushButton { background: %1; color: white; border: none; border-radius: 6px; "
                "padding: 5px 12px; }")
            .arg(writingColorName(ground)));
    button->setProperty("selected", selected);
}

void WritingView::press(size_t index) {
    const auto& actions = run()->config().actions;
    if (index >= actions.size()) return;
    run()->setSelectedAction(static_cast<int>(index));
    shown_ = actions[index].title;
    run()->press(actions[index]);
    // shown_ is not among the watched values, so the refresh is asked for here; otherwise a press
    // that changed none of them could leave the pane on the previous action.
    binding().schedule();
}

void WritingView::refresh() {
    const auto& run = *this->run();
    auto text = QString::fromStdString(run.text().get());
    // Writing the editor back only when the run's text differs keeps the cursor while the presenter types.
    if (editor_->toPlainText() != text) editor_->setPlainText(text);
    int selected = run.selectedAction().get();
    // A selected value that matches no index leaves every button on the grey ground.
    for (size_t index = 0; index < actions_.size(); ++index)
        styleAction(actions_[index], static_cast<int>(index) == selected);
    caption_->setText(qtext(writingCaption(run.state().calls().get())));
    auto results = run.results().get();
    // While an answer is being written the pane says so, not what to press; once the writing step failed,
    // that it failed and the button that writes again.
    const auto failure = failureText(run.state(), 1);
    // Running wins over a failure and a failure over the hint, so a retry shows progress even
    // while a failure is still reported.
    const QString placeholder = run.state().isRunning() ? QStringLiteral("로컬 모델이 다듬는 중…")
                                : failure               ? qtext(*failure)
                                          : QStringLiteral("위의 버튼 하나를 누르세요");
    if (result_->placeholder() != placeholder) result_->setPlaceholder(placeholder);
    const std::string paneText = writingPaneText(writingShownKey(shown_, run.config().actions), results);
    result_->setText(paneText);
    // A rewrite that stopped part-way goes back to what its action last finished, so under a failed step the
    // pane holds a whole rewrite (the step failed after it: saving, or a later action) or none. A whole one
    // stands, under the words that the step failed and the button that writes again; none leaves them to
    // the placeholder. A button's rewrite still coming in is no whole one.
    const bool failureOverText = failure_->showOver(failure, paneText);
    // The property is true only with a failure line over text and a launched count of zero; with a
    // count of 1 it stays false.
    result_->setProperty("finished", failureOverText && run.state().launchedCount() == 0);
    apply_->setVisible(writingCanApply(shown_, results));
}

} // namespace dravik
