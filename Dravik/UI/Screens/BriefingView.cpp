/*
 * Shows a briefing run as two scrolling columns and sends presses back to it. The constructor
 * builds the fixed frame and watches the run's fields; refresh() then reads those fields again and
 * brings the widgets into line, rebuilding the language cards when their content differs from what
 * is shown. A play button starts work on the run, and the result comes back through the watched
 * playback fields. Scrolling is the last step of a refresh, because it needs the new cards to have
 * their places.
 */
#include "Dravik/UI/Screens/BriefingView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/BriefingLook.h"
#include "Dravik/Model/Screens/TranslateLook.h"
#include "Dravik/UI/Components/EqualDigitsText.h"
#include "Dravik/UI/Components/ScrollIntoView.h"
#include "Dravik/UI/Components/StreamText.h"
#include "Dravik/UI/Components/WritingCard.h"
#include "Dravik/UI/Screens/TranslationPieces.h"
#include "Dravik/UI/Visual/Pill.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"
#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Translate/Translator.h"

namespace dravik {

namespace {

// Makes a column that scrolls up and down and hands its layout back through the reference for the
// caller to fill. The area owns the content widget after setWidget(). Since the area is resizable,
// the content follows its width, which is what lets word-wrapped labels break their lines.
QScrollArea* columnArea(QVBoxLayout*& column, int inset, int spacing) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    column = new QVBoxLayout(content);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(spacing);
    area->setWidget(content);
    return area;
}

// A plain QFrame line is drawn in the palette's WindowText colour, so the separator colour is set
// there.
QFrame* divider(QFrame::Shape shape) {
    auto* line = new QFrame;
    line->setFrameShape(shape);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Theme::separator());
    line->setPalette(palette);
    return line;
}

// A language's card: rounded on the secondary background.
class LanguageCard : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    // A plain QWidget subclass draws no background of its own, so the card fills its whole
    // rectangle here with corners of radius 12; the child labels are painted on top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(path, Theme::secondaryBackground());
    }
};

} // namespace

// The symbol shown starts out empty, so the refresh() at the end of the constructor draws the
// first icon and settles whether the pause note is visible. Later refreshes come from
// BriefingView::refresh(); the button watches nothing itself.
PlayButton::PlayButton(std::shared_ptr<vel::BriefingRun> run, std::string language, QColor tint,
                       QWidget* parent)
    : QWidget(parent), run_(std::move(run)), language_(std::move(language)), tint_(std::move(tint)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    note_ = textLabel("일시정지", TextStyle::caption, Theme::secondaryLabel());
    row->addWidget(note_, 0, Qt::AlignVCenter);
    button_ = new QToolButton;
    button_->setAutoRaise(true);
    button_->setCursor(Qt::PointingHandCursor);
    const int size = Theme::pixelSize(TextStyle::title2);
    button_->setIconSize(QSize(size, size));
    row->addWidget(button_, 0, Qt::AlignVCenter);
    // Every state launches play(): the run decides between pause, resume and a new playback.
    connect(button_, &QToolButton::clicked, this, [this] {
        // The task holds its own copies of the run and the language instead of the widget. The
        // button may be deleted while play() is still going, since showLanguages() replaces the
        // cards together with their buttons.
        auto run = run_;
        run->launch([run, language = language_] { run->play(language); });
    });
    refresh();
}

// Derives note, symbol and tooltip from the button's language, the label of the current turn and
// whether this language is held. The icon is drawn again only when the symbol's name changes, as
// this runs on every refresh of the screen.
void PlayButton::refresh() {
    const auto look = BriefingLook::playLook(language_, run_->turn().get().label, run_->held(language_));
    note_->setVisible(look.note.has_value());
    if (look.symbol != shownSymbol_) {
        const int size = Theme::pixelSize(TextStyle::title2);
        button_->setIcon(SymbolIcon::icon(look.symbol, size, tint_));
        SymbolIcon::markSymbol(button_, look.symbol);
        shownSymbol_ = look.symbol;
    }
    button_->setToolTip(qtext(look.tooltip));
}

std::string PlayButton::symbol() const {
    return shownSymbol_;
}

// The three OnChange members hold the scroll reactions, and refresh() feeds them. A new language
// count or translating language brings the end marker to the bottom edge; a spoken file brings the
// header to the top. The callbacks read panel_, end_ and header_ when they run, so those may be
// assigned later in the body. The run parameter has been moved into the base class, hence
// this->run() below.
BriefingView::BriefingView(std::shared_ptr<vel::BriefingRun> run, QColor tint)
    : FlowScreenBase(std::move(run), std::move(tint)), languageCount_([this](const size_t&) {
          scrollIntoView(panel_, end_, Align::bottom, scrollMilliseconds);
      }),
      translatingLanguage_([this](const std::optional<std::string>&) {
          scrollIntoView(panel_, end_, Align::bottom, scrollMilliseconds);
      }),
      spokenChange_([this](const std::optional<std::filesystem::path>& spoken) {
          if (spoken) scrollIntoView(panel_, header_, Align::top, scrollMilliseconds);
      }) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    scheduleArea_ = columnArea(scheduleColumn_, 22, 8);
    // Takes up the free height below the rows. It must stay the last item, and showSchedule()
    // keeps it there by inserting rows in front of it.
    scheduleColumn_->addStretch(1);
    row->addWidget(scheduleArea_, 1);
    row->addWidget(divider(QFrame::VLine));

    panel_ = columnArea(panelColumn_, 20, 14);
    panel_->setFixedWidth(BriefingLook::panelWidth(this->run()->config().mode));
    header_ = new QWidget;
    auto* heading = new QHBoxLayout(header_);
    heading->setContentsMargins(0, 0, 0, 0);
    heading->addWidget(
        new SectionTitle(qtext(std::string(BriefingLook::title)), std::string(BriefingLook::titleIcon)), 0,
        Qt::AlignVCenter);
    heading->addStretch(1);
    // Keeps the place at the heading's right end where refresh() puts the Korean play button and
    // takes it away again.
    headerSlot_ = new QVBoxLayout;
    headerSlot_->setContentsMargins(0, 0, 0, 0);
    heading->addLayout(headerSlot_);
    panelColumn_->addWidget(header_);
    brief_ = new StreamText({}, 20, {});
    panelColumn_->addWidget(brief_);
    // The cards get a layout of their own between the briefing and the progress card, so a rebuild
    // appends to this box and the progress card stays below all of them.
    cardsBox_ = new QVBoxLayout;
    cardsBox_->setContentsMargins(0, 0, 0, 0);
    cardsBox_->setSpacing(14);
    panelColumn_->addLayout(cardsBox_);
    writing_ = new WritingCard({}, {}, {}, this->tint());
    writing_->setVisible(false);
    panelColumn_->addWidget(writing_);
    // An invisible marker one pixel high under the last card, the target of the scrolls to the
    // end. The stretch after it is not part of what is scrolled to.
    end_ = new QWidget;
    end_->setFixedHeight(1);
    panelColumn_->addWidget(end_);
    panelColumn_->addStretch(1);
    row->addWidget(panel_, 0);

    // The watches and the flush come after every widget exists, because refresh() uses pointers
    // such as brief_, cardsBox_ and writing_ without a null check.
    binding().watch(this->run()->schedule());
    binding().watch(this->run()->brief());
    binding().watch(this->run()->languages());
    binding().watch(this->run()->turn());
    binding().watch(this->run()->heldPositions());
    binding().watch(this->run()->spoken());
    binding().watch(this->run()->translating());
    binding().flush();
}

// Reads the texts back from the widgets. A row is either an entry with child widgets or a bare
// label, as the heading and the task text are, so both the children and the row itself are looked
// at.
QStringList BriefingView::scheduleTexts() const {
    QStringList texts;
    for (auto* widget : scheduleRows_) {
        for (auto* child : widget->findChildren<QWidget*>()) {
            // isHidden() asks whether the child itself is hidden, not whether it is on screen, so
            // the texts can be read before the window is shown.
            if (child->isHidden()) continue;
            if (auto* label = dynamic_cast<QLabel*>(child)) texts << label->text();
            if (auto* digits = dynamic_cast<EqualDigitsText*>(child)) texts << digits->text();
            if (auto* pill = dynamic_cast<Pill*>(child)) texts << pill->text();
        }
        if (auto* label = dynamic_cast<QLabel*>(widget)) texts << label->text();
    }
    return texts;
}

// Throws away the old rows and builds the column from the run. A schedule wins over a task when
// both are set; with neither, the column stays empty.
void BriefingView::showSchedule() {
    for (auto* widget : scheduleRows_)
        delete widget;
    scheduleRows_.clear();
    auto add = [this](QWidget* widget) {
        // The index is the number of rows so far: the heading goes in at 0, the first visit at 1,
        // and the closing stretch moves down each time.
        scheduleColumn_->insertWidget(static_cast<int>(scheduleRows_.size()), widget);
        scheduleRows_.push_back(widget);
    };
    const auto schedule = run()->schedule().get();
    const auto& task = run()->config().task;
    if (schedule) {
        add(textLabel(qtext(BriefingLook::scheduleHeading(*schedule)), TextStyle::title2, Theme::label(),
                      QFont::Bold));
        for (const auto& visit : schedule->appointments) {
            auto* entry = new QWidget;
            auto* column = new QVBoxLayout(entry);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            auto* line = new QHBoxLayout;
            line->setContentsMargins(0, 4, 0, 4);
            line->setSpacing(12);
            auto* time = new EqualDigitsText(Theme::font(TextStyle::title3, QFont::Bold), Theme::label());
            time->setText(qtext(visit.time));
            // Each visit has a separate layout, so the fixed widths of 64 here and 36 for the
            // chair are what line the columns up from row to row.
            time->setFixedWidth(64);
            line->addWidget(time, 0, Qt::AlignTop);
            auto* chair = textLabel(qtext(BriefingLook::chairText(visit.chair)), TextStyle::callout,
                                    Theme::secondaryLabel());
            chair->setFixedWidth(36);
            chair->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            line->addWidget(chair, 0, Qt::AlignTop);
            auto* details = new QVBoxLayout;
            details->setSpacing(2);
            auto* who = new QHBoxLayout;
            who->addWidget(textLabel(qtext(BriefingLook::patientText(visit)), TextStyle::headline,
                                     Theme::label(), QFont::DemiBold));
            who->addWidget(textLabel(qtext(visit.kind), TextStyle::body, tint()));
            if (visit.isNew)
                who->addWidget(new Pill("첫 방문", std::nullopt, Theme::color(SystemColor::blue), false));
            who->addStretch(1);
            details->addLayout(who);
            if (!visit.notes.empty()) {
                auto* notes =
                    textLabel(qtext(visit.notes), TextStyle::callout, Theme::color(SystemColor::orange));
                notes->setWordWrap(true);
                details->addWidget(notes);
            }
            line->addLayout(details, 1);
            column->addLayout(line);
            column->addWidget(divider(QFrame::HLine));
            add(entry);
        }
    } else if (task) {
        add(textLabel(qtext(std::string(BriefingLook::taskHeading)), TextStyle::title2, Theme::label(),
                      QFont::Bold));
        auto* text = textLabel(qtext(*task), TextStyle::title3, Theme::label());
        text->setWordWrap(true);
        add(text);
    }
}

// Rebuilds all cards. Deleting a card also deletes the play button and labels inside it, so the
// plain pointers in cards_ are dropped right afterwards and must not be kept elsewhere across a
// rebuild.
void BriefingView::showLanguages(const std::vector<vel::LanguageBrief>& languages,
                                 const std::optional<std::string>& failedLanguage) {
    for (auto& card : cards_)
        delete card.card;
    cards_.clear();
    for (const auto& entry : languages) {
        Card made;
        made.card = new LanguageCard;
        auto* column = new QVBoxLayout(made.card);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(6);
        auto* heading = new QHBoxLayout;
        heading->addWidget(textLabel(qtext(quarn::Translator::languageName(entry.language)),
                                     TextStyle::headline, Theme::label(), QFont::DemiBold),
                           0, Qt::AlignVCenter);
        heading->addWidget(routeBadge(entry.route), 0, Qt::AlignVCenter);
        heading->addStretch(1);
        // With audio there is a play button, without a voice the label says so. An entry that has
        // a voice but no audio gets neither, and both pointers stay null.
        if (entry.audio) {
            made.play = new PlayButton(run(), entry.language, tint());
            heading->addWidget(made.play, 0, Qt::AlignVCenter);
        } else if (!entry.hasVoice) {
            made.noVoice = textLabel(qtext(std::string(BriefingLook::noVoice)), TextStyle::caption,
                                     Theme::secondaryLabel());
            heading->addWidget(made.noVoice, 0, Qt::AlignVCenter);
        }
        column->addLayout(heading);
        auto* text = textLabel(qtext(entry.text), TextStyle::title3, Theme::label());
        text->setWordWrap(true);
        column->addWidget(text);
        cardsBox_->addWidget(made.card);
        // Under a parent already on screen, a widget added to a layout is shown only when the
        // event loop runs again, and a layout gives a hidden widget no room. Showing it now lets
        // activate() in refresh() place it before the scroll.
        made.card->show();
        cards_.push_back(made);
    }
    if (failedLanguage) {
        Card made;
        made.card = new LanguageCard;
        auto* column = new QVBoxLayout(made.card);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(6);
        column->addWidget(textLabel(qtext(quarn::Translator::languageName(*failedLanguage)),
                                    TextStyle::headline, Theme::label(), QFont::DemiBold));
        // Index 1 is the second step, the same one refresh() tests before it passes a failed
        // language in. This card has no play button, so refresh() skips it in its loop over the
        // buttons.
        auto* text = textLabel(qtext(failedStepText(run()->state().scenario, 1)), TextStyle::callout,
                               Theme::secondaryLabel());
        text->setObjectName("briefingFailedLanguage");
        text->setWordWrap(true);
        column->addWidget(text);
        cardsBox_->addWidget(made.card);
        made.card->show();
        cards_.push_back(made);
    }
}

// Reads every shown field again, whichever of them changed, so the costly parts compare with what
// is on screen first. The order matters at the end: cards and progress card first, then the
// layout, then the scrolls.
void BriefingView::refresh() {
    const auto& run = *this->run();
    // The run loads its schedule once, when it is made.
    if (!scheduleShown_) {
        showSchedule();
        scheduleShown_ = true;
    }

    const auto spoken = run.spoken().get();
    // The button's life follows the spoken file. The pointer goes back to null on deletion,
    // because the next refresh and koreanButton() both read it.
    if (spoken && !korean_) {
        korean_ = new PlayButton(this->run(), "ko", tint());
        headerSlot_->addWidget(korean_);
        korean_->show();
    } else if (!spoken && korean_) {
        delete korean_;
        korean_ = nullptr;
    }
    if (korean_) korean_->refresh();

    const auto statuses = run.state().status().get();
    // A step past the end of the status list counts as waiting, so a scenario with one step can
    // still be asked about step 1.
    auto kindOf = [&statuses](size_t step) {
        return step < statuses.size() ? statuses[step].kind : vel::StepStatus::Kind::waiting;
    };
    const QString placeholder = qtext(BriefingLook::placeholder(
        pressText(run.state().scenario, 1), kindOf(0) != vel::StepStatus::Kind::waiting,
        kindOf(1) == vel::StepStatus::Kind::running, failureText(run.state())));
    if (brief_->placeholder() != placeholder) brief_->setPlaceholder(placeholder);
    brief_->setText(run.brief().get());

    const auto languages = run.languages().get();
    // Under a whole briefing, a language whose translation failed is named where its card would be.
    std::vector<std::string> targets;
    // The briefing itself is the Korean text, so "ko" is no translation target: {"ko", "en", "vi"}
    // gives {"en", "vi"}.
    for (const auto& code : run.config().languages)
        if (code != "ko") targets.push_back(code);
    // Without briefing text no language is named as failed, whatever the steps say.
    const bool written = quarn::AnswerText::hasContent(run.brief().get());
    const auto failedCode =
        written ? TranslateLook::failedLanguage(targets, languages.size(), failedStep(run.state()) == 1)
                : std::nullopt;
    // Playback changes also lead here, and rebuilding then would replace the very button being
    // used. shownLanguages_ starts without a value, which differs even from an empty list, so the
    // first refresh goes through.
    if (shownLanguages_ != languages || shownFailedLanguage_ != failedCode) {
        showLanguages(languages, failedCode);
        shownLanguages_ = languages;
        shownFailedLanguage_ = failedCode;
    }
    // Outside the test above, since the turn and the held positions change while the list of
    // languages stays the same.
    for (auto& card : cards_)
        if (card.play) card.play->refresh();

    const auto translating = run.translating().get();
    if (translating) {
        writing_->setContent(qtext(translating->engine), qtext(translating->title()),
                             qtext(translating->detail()));
        writing_->show();
    } else {
        writing_->hide();
    }

    // Laid out before a scroll, so that the new card has its place.
    panelColumn_->activate();
    languageCount_.update(languages.size());
    // Passes the language alone, so a new engine or detail text for the same language is no change
    // here.
    translatingLanguage_.update(translating ? std::optional<std::string>(translating->language)
                                            : std::nullopt);
    // Comes last, so that when a spoken file arrives together with other changes, the scroll to
    // the header is asked for after those to the end. Losing the file does not scroll.
    spokenChange_.update(spoken);
}

} // namespace dravik
