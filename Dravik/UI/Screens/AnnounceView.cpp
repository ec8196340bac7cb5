/*
 * Shows an announcement run in one of two layouts, picked once from the config's mode: a broadcast
 * page with text, reading and sound, or a messenger with rooms, chat and quick calls. User input
 * goes one way, from widget signals into the run, either set directly or started through its
 * launch(). The run's watched values come back the other way through refresh(), which writes them
 * into the widgets. While it writes into editable widgets, applying_ is set so that their change
 * signals aren't taken for user input. The chosen layout has to be built before the first refresh,
 * because the refresh methods use its widgets without null checks.
 */
#include "Dravik/UI/Screens/AnnounceView.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Dravik/Model/Demo/DemoRules.h"
#include "Dravik/Model/Screens/AnnounceLook.h"
#include "Dravik/UI/Components/Divider.h"
#include "Dravik/UI/Components/GrowingTextEdit.h"
#include "Dravik/UI/Components/RoundedGround.h"
#include "Dravik/UI/Components/StartHint.h"
#include "Dravik/UI/Pages/PagePieces.h"
#include "Dravik/UI/Visual/FlowLayout.h"
#include "Dravik/UI/Visual/SymbolIcon.h"
#include "Dravik/UI/Visual/SymbolLabel.h"
#include "Dravik/UI/Visual/TextLabel.h"
#include "Dravik/UI/Visual/Theme.h"

namespace dravik {

namespace {

using Look = PageButton::Style;

// The tint at an opacity, for the panel and the chat bubbles.
QColor announceAlpha(QColor color, double opacity) {
    // The colour is taken by value, so the caller's tint keeps its own opacity. An opacity of 0.08
    // gives an alpha of about 20 out of 255.
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// The size is passed along because a string_view need not end in a null byte. The bytes are read
// as UTF-8, which the Korean texts need.
QString qview(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The PageButton constructor takes only the title, so the symbol is added by a second call that
// must repeat the same style.
PageButton* symbolButton(std::string_view title, std::string_view symbol, Look style, const QColor& tint,
                         bool large) {
    auto* button = new PageButton(qview(title), style, tint, large);
    button->setLook(style, std::string(symbol));
    return button;
}

// The wave symbols the speaker steps through while it plays.
constexpr const char* waveSymbols[] = {"speaker.wave.1.fill", "speaker.wave.2.fill", "speaker.wave.3.fill"};

} // namespace

AnnounceView::AnnounceView(std::shared_ptr<vel::AnnounceRun> run, QColor tint)
    : FlowScreenBase(std::move(run), std::move(tint)) {
    // The parameter `run` hides the method of the same name and has already been moved from, so
    // the run has to be reached through this->run() here.
    if (this->run()->config().mode == vel::AnnounceConfig::Mode::messenger) {
        buildMessenger();
    } else {
        buildBroadcast();
    }
    // One list serves both layouts, so it also names values that the chosen layout doesn't
    // display. A new value read by a refresh method needs its own line here if its changes are to
    // reach the screen.
    const auto& watched = *this->run();
    binding().watch(watched.text());
    binding().watch(watched.spoken());
    binding().watch(watched.source());
    binding().watch(watched.converted());
    binding().watch(watched.readingBy());
    binding().watch(watched.edited());
    binding().watch(watched.playing());
    binding().watch(watched.chiming());
    binding().watch(watched.calling());
    binding().watch(watched.room());
    binding().watch(watched.chat());
    binding().watch(watched.hourlyChime());
    binding().watch(watched.missedBy());
    binding().watch(watched.remaking());
    binding().watch(watched.reader());
    binding().watch(watched.remaker());
    // This stays last, after the widgets are built and the values are registered. A refresh made
    // from here already lands in this class's override, since the base part is complete by now.
    binding().flush();
}

// MARK: broadcast

void AnnounceView::buildBroadcast() {
    // Only the broadcast widgets are created here, so refresh() has to choose by the same mode as
    // the constructor.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(18);

    auto* presetRow = new QHBoxLayout;
    presetRow->setSpacing(8);
    for (const auto& preset : run()->config().presets) {
        auto* button = new PageButton(qtext(preset.title), Look::bordered, tint(), false);
        // The preset's text is copied into the handler, since the loop variable is gone by the
        // time of a click. The text is set before the reading is launched, so the reading is made
        // from this preset and not from what the field held before.
        connect(button, &QPushButton::clicked, this, [this, text = preset.text] {
            run()->setText(text);
            launchMakeReading();
        });
        presetRow->addWidget(button);
        presets_.push_back(button);
    }
    presetRow->addStretch(1);
    column->addLayout(presetRow);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(10);
    // A long preset wraps onto a few lines instead of scrolling its start out of sight.
    field_ = new GrowingTextEdit(1, 4);
    field_->setObjectName("announceField");
    field_->setPlaceholderText(qview(AnnounceLook::fieldPlaceholder));
    QFont fieldFont = Theme::font(TextStyle::body);
    fieldFont.setPixelSize(24);
    field_->setFont(fieldFont);
    field_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // refreshBroadcast() also triggers this signal when it fills the field. Without the guard, the
    // run's own text would be handed back to it as if typed.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        if (applying_) return;
        run()->setText(field_->text().toStdString());
    });
    field_->onSubmit = [this] { launchMakeReading(); };
    fieldRow->addWidget(field_, 1, Qt::AlignVCenter);
    make_ = symbolButton(AnnounceLook::makeTitle, AnnounceLook::makeSymbol, Look::bordered, tint(), true);
    make_->setToolTip(qview(AnnounceLook::makeHelp));
    connect(make_, &QPushButton::clicked, this, [this] { launchMakeReading(); });
    fieldRow->addWidget(make_, 0, Qt::AlignVCenter);
    broadcast_ = symbolButton(AnnounceLook::broadcastTitle, AnnounceLook::broadcastSymbol, Look::prominent,
                              tint(), true);
    broadcast_->setToolTip(qview(AnnounceLook::broadcastHelp));
    connect(broadcast_, &QPushButton::clicked, this, [this] {
        // The job captures a copy of the shared pointer and not the view, so the run stays alive
        // until the job is done even if the screen is closed meanwhile. The other launches here
        // follow the same pattern.
        auto run = this->run();
        run->launch([run] { run->broadcast(); });
    });
    fieldRow->addWidget(broadcast_, 0, Qt::AlignVCenter);
    column->addLayout(fieldRow);

    // The panel and everything in it are filled in by refreshBroadcast() only while there is a
    // reading to show. The texts start empty for that reason.
    panel_ = new RoundedGround(announceAlpha(tint(), 0.08), 16);
    auto* panelColumn = new QVBoxLayout(panel_);
    panelColumn->setContentsMargins(20, 20, 20, 20);
    panelColumn->setSpacing(8);
    auto* header = new QHBoxLayout;
    title_ = new SymbolLabel({}, std::string(AnnounceLook::readingSymbol),
                             Theme::font(TextStyle::headline, QFont::DemiBold), tint(), tint());
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    remake_ =
        symbolButton(AnnounceLook::remakeTitle, AnnounceLook::remakeSymbol, Look::bordered, tint(), false);
    connect(remake_, &QPushButton::clicked, this, [this] {
        auto run = this->run();
        run->launch([run] { run->remakeReading(); });
    });
    header->addWidget(remake_, 0, Qt::AlignVCenter);
    panelColumn->addLayout(header);
    notice_ = new SymbolLabel({}, std::string(AnnounceLook::noticeSymbol), Theme::font(TextStyle::title3),
                              tint(), tint());
    notice_->setWrapping();
    panelColumn->addWidget(notice_);
    editor_ = new GrowingTextEdit(1, 5);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setPlaceholderText(qview(AnnounceLook::editorPlaceholder));
    QFont editorFont = Theme::font(TextStyle::body, QFont::DemiBold);
    editorFont.setPixelSize(34);
    editor_->setFont(editorFont);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setStyleSheet(QStringLiteral("background: transparent;"));
    // The guard matters here because editReading() is meant for changes by hand. Without it,
    // putting a freshly made reading into the editor would count as the user's edit.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (applying_) return;
        run()->editReading(editor_->text().toStdString());
    });
    panelColumn->addWidget(editor_);
    leftover_ = new SymbolLabel({}, std::string(AnnounceLook::leftoverSymbol), Theme::font(TextStyle::body),
                                Theme::color(SystemColor::orange), Theme::color(SystemColor::orange));
    leftover_->setWrapping();
    panelColumn->addWidget(leftover_);
    column->addWidget(panel_);

    auto* soundRow = new QHBoxLayout;
    soundRow->setSpacing(12);
    speaker_ = new QLabel;
    speaker_->setFixedSize(48, 48);
    soundRow->addWidget(speaker_, 0, Qt::AlignVCenter);
    soundText_ = textLabel({}, TextStyle::body, Theme::secondaryLabel());
    soundRow->addWidget(soundText_, 0, Qt::AlignVCenter);
    soundRow->addStretch(1);
    chime_ = new QCheckBox(qview(AnnounceLook::chimeTitle));
    chime_->setFont(Theme::font(TextStyle::body));
    // Besides the guard, the new state is compared with the run's, so setHourlyChime() is called
    // only for a real change.
    connect(chime_, &QCheckBox::toggled, this, [this](bool on) {
        if (applying_) return;
        if (run()->hourlyChime().get() != on) run()->setHourlyChime(on);
    });
    soundRow->addWidget(chime_, 0, Qt::AlignVCenter);
    column->addLayout(soundRow);
    column->addStretch(1);

    // The timer is only set up here. refreshBroadcast() starts and stops it according to the sound
    // being played.
    waves_ = new QTimer(this);
    waves_->setInterval(350);
    connect(waves_, &QTimer::timeout, this, [this] {
        // The index runs 0, 1, 2 and back to 0, one step each 350 ms, so a full round takes 1050
        // ms. The 3 has to match the number of entries in waveSymbols.
        wave_ = (wave_ + 1) % 3;
        setSpeakerSymbol(waveSymbols[wave_]);
    });
}

// The presets, the make button and submitting the field all come through here, so they start a
// reading in the same way.
void AnnounceView::launchMakeReading() {
    auto run = this->run();
    run->launch([run] { run->makeReading(); });
}

void AnnounceView::setSpeakerSymbol(const std::string& symbol) {
    // Refreshes come far more often than the symbol changes, so an unchanged symbol returns before
    // a new pixmap is drawn.
    if (symbol == speakerSymbol_) return;
    speakerSymbol_ = symbol;
    // The resting symbol is told apart by its exact name: "speaker.wave.1" is drawn in the
    // secondary colour, while "speaker.wave.1.fill" and the other wave steps get the tint.
    const bool playing = symbol != "speaker.wave.1";
    speaker_->setPixmap(
        SymbolIcon::icon(symbol, 44, playing ? tint() : Theme::secondaryLabel()).pixmap(QSize(44, 44)));
    SymbolIcon::markSymbol(speaker_, symbol);
}

void AnnounceView::refreshBroadcast() {
    const auto& run = *this->run();
    const bool running = run.state().isRunning();
    // Qt delivers these change signals during the setter calls, so the flag has to stay set until
    // the checkbox at the end is done. An early return in between would leave it set and make the
    // inputs ignore the user.
    applying_ = true;

    for (auto* button : presets_)
        button->setEnabled(!running);
    // While the user types, the run's text already equals the field's, so nothing is written and
    // the caret stays put. Only a text from elsewhere, such as a preset, replaces the content and
    // moves the caret to the start.
    const QString text = qtext(run.text().get());
    if (field_->text() != text) {
        field_->setText(text);
        // A preset is read from its start.
        field_->moveCursor(QTextCursor::Start);
    }
    field_->setEnabled(!running);
    make_->setEnabled(run.canMakeReading());
    broadcast_->setEnabled(run.canBroadcast());

    const bool shows = run.showsReading();
    panel_->setVisible(shows);
    if (shows) {
        const auto by = run.readingBy().get();
        title_->setText(
            qtext(AnnounceLook::readingTitle(run.edited().get(), run.converted().get(),
                                             by ? std::optional<std::string>(by->title) : std::nullopt)));
        // Remaking is offered only for a text with Latin letters in it. Whether it can be pressed
        // at this moment is a separate question, answered by canRemake().
        remake_->setVisible(run.textHasLatin());
        remake_->setEnabled(run.canRemake());
        if (run.textHasLatin()) remake_->setToolTip(qtext(AnnounceLook::remakeHelp(run.remakeTitle())));
        // The notice is a local copy because it may be extended. The retry hint is added only when
        // there is both a notice and a failed step: notice "A" with retry text "B" becomes "A. B
        // 누르면 다시 만듭니다". A failed step without a notice adds nothing.
        auto notice = run.readingNotice();
        // Writing it by hand is one way on; the bar's button makes it again.
        if (const auto failed = failedStep(run.state()); notice && failed)
            *notice += ". " + retryPressText(run.state().scenario, *failed) + " 누르면 다시 만듭니다";
        notice_->setVisible(notice.has_value());
        if (notice) notice_->setText(qtext(*notice));
        // Compared first for the same reason as the field above: rewriting an equal text on each
        // keystroke would disturb the caret.
        const QString reading = qtext(run.spoken().get());
        if (editor_->text() != reading) editor_->setText(reading);
        editor_->setEnabled(!running);
        const auto leftover = run.leftoverNotice();
        leftover_->setVisible(leftover.has_value());
        if (leftover) leftover_->setText(qtext(*leftover));
    }

    const auto sound = AnnounceLook::soundLook(run.playing().get());
    soundText_->setText(qtext(sound.text));
    // A refresh can arrive in the middle of playback. The running timer is then left alone, since
    // restarting it would put off the next step and make the wave jump. On a fresh start the index
    // is set to 2, so the first tick wraps round to symbol 0.
    if (sound.animated) {
        if (!waves_->isActive()) {
            wave_ = 2;
            setSpeakerSymbol(sound.symbol);
            waves_->start();
        }
    } else {
        // A timer left running would overwrite the resting symbol at its next tick. Stopping one
        // that is already idle does nothing.
        waves_->stop();
        setSpeakerSymbol(sound.symbol);
    }
    chime_->setChecked(run.hourlyChime().get());
    applying_ = false;
}

// MARK: messenger

void AnnounceView::buildMessenger() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    roomList_ = new QListWidget;
    roomList_->setFixedWidth(AnnounceLook::roomListWidth);
    roomList_->setSelectionMode(QAbstractItemView::SingleSelection);
    roomList_->setFrameShape(QFrame::NoFrame);
    roomList_->setFont(Theme::font(TextStyle::body));
    roomList_->setIconSize(QSize(18, 18));
    // Style sheets take colours as text, so the tint is written out by its parts. A tint of 10,
    // 120, 200 becomes "rgba(10, 120, 200, 46)", which is about 18 percent opaque.
    const QColor& hue = tint();
    const QString selected =
        QStringLiteral("rgba(%1, %2, %3, 46)").arg(hue.red()).arg(hue.green()).arg(hue.blue());
    roomList_->setStyleSheet(QStringLiteral("QListWidget { background: %1; padding: 8px; outline: 0; }"
                                            "QListWidget::item { padding: 7px 8px; border-radius: 6px; }"
                                            "QListWidget::item:selected { background: %2; color: %3; }")
                                 .arg(Theme::secondaryBackground().name(), selected, Theme::label().name()));
    for (const auto& room : run()->rooms()) {
        auto* item = new QListWidgetItem(SymbolIcon::icon(room.icon, 20, tint()), qtext(room.name));
        // The id travels with the item, and both the selection handler and refreshMessenger() go
        // by it. The visible name is for display only and need not be unique.
        item->setData(Qt::UserRole, qtext(room.id));
        roomList_->addItem(item);
    }
    connect(roomList_, &QListWidget::itemSelectionChanged, this, [this] {
        if (applying_) return;
        // Single selection means at most one item here, so front() is the chosen room. The list
        // can still be empty, as a Ctrl-click clears the selected row.
        const auto selected = roomList_->selectedItems();
        if (selected.isEmpty()) {
            // A room always stays chosen: the current one is shown again.
            binding().schedule();
            return;
        }
        run()->setRoom(selected.front()->data(Qt::UserRole).toString().toStdString());
    });
    row->addWidget(roomList_);
    row->addWidget(divider(Qt::Vertical));

    auto* chat = new QWidget;
    auto* column = new QVBoxLayout(chat);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    chatArea_ = new QScrollArea;
    chatArea_->setFrameShape(QFrame::NoFrame);
    chatArea_->setWidgetResizable(true);
    chatArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the width for the bubbles the same as the chat grows, so
    // wrapped lines don't break anew when it first overflows.
    chatArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    chatColumn_ = new QVBoxLayout(content);
    chatColumn_->setContentsMargins(18, 18, 18, 18);
    chatColumn_->setSpacing(10);
    startHint_ =
        new StartHint(std::string(AnnounceLook::startSymbol), qview(AnnounceLook::startText), tint());
    // The hint holds index 0 of the column and the stretch comes last, pushing the content up.
    // showChat() relies on this order when it inserts the chat between them.
    chatColumn_->addWidget(startHint_);
    chatColumn_->addStretch(1);
    chatArea_->setWidget(content);
    column->addWidget(chatArea_, 1);
    column->addWidget(divider(Qt::Horizontal));

    auto* bottom = new QWidget;
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(14, 14, 14, 14);
    bottomColumn->setSpacing(8);
    auto* callRow = new FlowLayout(8);
    // A config without quick calls gives an empty list, and so a row without buttons.
    for (const auto& phrase : run()->config().quickCalls.value_or(std::vector<std::string>{})) {
        auto* button = symbolButton(phrase, AnnounceLook::quickCallSymbol, Look::prominent, tint(), false);
        connect(button, &QPushButton::clicked, this, [this, phrase] {
            auto run = this->run();
            // The room is read at the click and handed to the job by value. Switching rooms
            // afterwards doesn't redirect a call already on its way. The last argument to send()
            // is true for these calls and false for typed messages.
            const std::string room = run->room().get();
            run->launch([run, phrase, room] { run->send(phrase, room, true); });
        });
        callRow->addWidget(button);
        quickCalls_.push_back(button);
    }
    bottomColumn->addLayout(callRow);
    callerHint_ =
        new SymbolLabel({}, std::string(AnnounceLook::callerHintSymbol), Theme::font(TextStyle::callout),
                        Theme::secondaryLabel(), Theme::secondaryLabel());
    bottomColumn->addWidget(callerHint_);
    auto* composerRow = new QHBoxLayout;
    composer_ = new QLineEdit;
    composer_->setPlaceholderText(qview(AnnounceLook::composerPlaceholder));
    composer_->setFont(Theme::font(TextStyle::body));
    connect(composer_, &QLineEdit::returnPressed, this, [this] { sendMessage(); });
    composerRow->addWidget(composer_, 1, Qt::AlignVCenter);
    send_ = new QPushButton(qview(AnnounceLook::sendTitle));
    connect(send_, &QPushButton::clicked, this, [this] { sendMessage(); });
    composerRow->addWidget(send_, 0, Qt::AlignVCenter);
    bottomColumn->addLayout(composerRow);
    bottomColumn->addWidget(
        new SymbolLabel(qview(AnnounceLook::privacyText), std::string(AnnounceLook::privacySymbol),
                        Theme::font(TextStyle::caption), Theme::secondaryLabel(), Theme::secondaryLabel()));
    column->addWidget(bottom);
    row->addWidget(chat, 1);
}

void AnnounceView::sendMessage() {
    // The text is read before the field is cleared. Clearing comes before the check, so input that
    // messageToSend() turns down disappears from the field too, without anything being sent.
    const std::string typed = composer_->text().toStdString();
    composer_->clear();
    const auto message = AnnounceLook::messageToSend(typed);
    if (!message) return;
    auto run = this->run();
    const std::string room = run->room().get();
    run->launch([run, text = *message, room] { run->send(text, room, false); });
}

QStringList AnnounceView::shownLines() const {
    QStringList texts;
    for (auto* block : blocks_) {
        // The message label is found by the object name that showChat() gives it. That keeps the
        // sender and time labels of the same block out of the result.
        if (auto* text = block->findChild<QLabel*>(QStringLiteral("lineText"))) texts << text->text();
    }
    return texts;
}

void AnnounceView::showChat(const std::vector<vel::ChatLine>& lines) {
    // The chat is rebuilt from nothing instead of being patched. Deleting a widget also takes it
    // out of its layout, and the list is cleared straight after because its pointers are dead by
    // then.
    for (auto* block : blocks_)
        delete block;
    blocks_.clear();
    // Index 0 belongs to the start hint. Two lines therefore go in at 1 and 2, and the stretch
    // moves on to 3.
    int at = 1;
    for (const auto& line : lines) {
        auto* block = new QWidget;
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* header = new QHBoxLayout;
        header->setSpacing(6);
        header->addWidget(textLabel(qtext(line.from), TextStyle::caption, Theme::label(), QFont::Bold), 0,
                          Qt::AlignVCenter);
        header->addWidget(textLabel(qtext(line.time), TextStyle::caption2, Theme::secondaryLabel()), 0,
                          Qt::AlignVCenter);
        if (line.spoken) {
            auto* mark = new QLabel;
            const int size = Theme::pixelSize(TextStyle::caption);
            mark->setPixmap(
                SymbolIcon::icon(AnnounceLook::spokenSymbol, size, tint()).pixmap(QSize(size, size)));
            SymbolIcon::markSymbol(mark, AnnounceLook::spokenSymbol);
            header->addWidget(mark, 0, Qt::AlignVCenter);
        }
        header->addStretch(1);
        column->addLayout(header);
        auto* bubble = new RoundedGround(announceAlpha(tint(), 0.10), 12);
        auto* inside = new QVBoxLayout(bubble);
        inside->setContentsMargins(10, 10, 10, 10);
        auto* text = textLabel(qtext(line.text), TextStyle::title3, Theme::label());
        text->setObjectName(QStringLiteral("lineText"));
        text->setWordWrap(true);
        inside->addWidget(text);
        // The stretch beside the bubble takes up the spare width, so a short message gets a narrow
        // bubble at the left.
        auto* bubbleRow = new QHBoxLayout;
        bubbleRow->addWidget(bubble, 0);
        bubbleRow->addStretch(1);
        column->addLayout(bubbleRow);
        chatColumn_->insertWidget(at++, block);
        blocks_.push_back(block);
    }
}

void AnnounceView::refreshMessenger() {
    const auto& run = *this->run();
    const std::string room = run.room().get();
    // Selecting rows by code also emits the selection signal, at times with a state halfway
    // between two rooms. The guard keeps such states from reaching setRoom().
    applying_ = true;
    for (int index = 0; index < roomList_->count(); ++index) {
        auto* item = roomList_->item(index);
        item->setSelected(item->data(Qt::UserRole).toString().toStdString() == room);
    }
    applying_ = false;

    const auto chat = run.chat().get();
    // The hint depends on the whole chat, not on the lines picked for the current room.
    startHint_->setVisible(chat.empty());
    const auto lines = AnnounceLook::linesOf(chat, room);
    // Rebuilding deletes and recreates each block, so it is done only when the lines differ from
    // those last shown. A change of room comes through here as well, since the lines are picked
    // with the room.
    if (shownChat_ != lines) {
        showChat(lines);
        shownChat_ = lines;
    }

    // Two conditions disable the quick calls, but only one is explained by the hint. In a room
    // that can be called while a call is running, the buttons are off and the hint stays hidden.
    const bool callable = run.canCall(room);
    for (auto* button : quickCalls_)
        button->setEnabled(callable && !run.calling().get());
    callerHint_->setVisible(!callable);
    if (!callable)
        callerHint_->setText(qtext(AnnounceLook::callerHint(run.roomName(run.config().caller.value_or("")))));
}

void AnnounceView::refresh() {
    if (run()->config().mode == vel::AnnounceConfig::Mode::messenger) {
        refreshMessenger();
    } else {
        refreshBroadcast();
    }
}

} // namespace dravik
