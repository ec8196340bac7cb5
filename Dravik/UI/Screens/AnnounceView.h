#pragma once

#include <QColor>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Dravik/UI/Components/FlowScreenBase.h"
#include "VelCore/Flows/AnnounceFlow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace dravik {

class GrowingTextEdit;
class PageButton;
class StartHint;
class SymbolLabel;

// The announcement screen. Broadcast mode: preset buttons, the announcement field with [발음 바꾸기] and
// [방송], the reading panel (title, notices, the editor, [다시 만들기]), the sound row with the time-signal
// switch. Messenger mode: the room list, the chosen room's chat, quick calls, the composer. Every action
// is launched on the run. Main thread.
class AnnounceView : public FlowScreenBase<vel::AnnounceRun> {
  public:
    AnnounceView(std::shared_ptr<vel::AnnounceRun> run, QColor tint);

    // Broadcast layout.
    const std::vector<PageButton*>& presetButtons() const { return presets_; }
    // The announcement: wraps onto as many lines as a preset needs (up to four), Return makes the reading.
    GrowingTextEdit* field() const { return field_; }
    PageButton* makeButton() const { return make_; }
    PageButton* broadcastButton() const { return broadcast_; }
    QWidget* readingPanel() const { return panel_; }
    SymbolLabel* readingTitle() const { return title_; }
    PageButton* remakeButton() const { return remake_; }
    SymbolLabel* readingNotice() const { return notice_; }
    GrowingTextEdit* editor() const { return editor_; }
    SymbolLabel* leftoverNotice() const { return leftover_; }
    QLabel* speaker() const { return speaker_; }
    QLabel* soundText() const { return soundText_; }
    std::string speakerSymbol() const { return speakerSymbol_; }
    QCheckBox* chimeSwitch() const { return chime_; }

    // Messenger layout.
    QListWidget* roomList() const { return roomList_; }
    // The texts of the chat blocks shown, in order.
    QStringList shownLines() const;
    StartHint* startHint() const { return startHint_; }
    const std::vector<PageButton*>& quickCalls() const { return quickCalls_; }
    SymbolLabel* callerHint() const { return callerHint_; }
    QLineEdit* composer() const { return composer_; }
    QPushButton* sendButton() const { return send_; }
    // Sends the composer's text, as Return and [보내기] do.
    void sendMessage();

  protected:
    void refresh() override;

  private:
    void buildBroadcast();
    void buildMessenger();
    void refreshBroadcast();
    void refreshMessenger();
    void showChat(const std::vector<vel::ChatLine>& lines);
    void launchMakeReading();
    void setSpeakerSymbol(const std::string& symbol);

    // Broadcast.
    std::vector<PageButton*> presets_;
    GrowingTextEdit* field_ = nullptr;
    PageButton* make_ = nullptr;
    PageButton* broadcast_ = nullptr;
    QWidget* panel_ = nullptr;
    SymbolLabel* title_ = nullptr;
    PageButton* remake_ = nullptr;
    SymbolLabel* notice_ = nullptr;
    GrowingTextEdit* editor_ = nullptr;
    SymbolLabel* leftover_ = nullptr;
    QLabel* speaker_ = nullptr;
    QLabel* soundText_ = nullptr;
    QCheckBox* chime_ = nullptr;
    QTimer* waves_ = nullptr;
    int wave_ = 0;
    std::string speakerSymbol_;
    bool applying_ = false;

    // Messenger.
    QListWidget* roomList_ = nullptr;
    QScrollArea* chatArea_ = nullptr;
    QVBoxLayout* chatColumn_ = nullptr;
    std::vector<QWidget*> blocks_;
    std::optional<std::vector<vel::ChatLine>> shownChat_;
    StartHint* startHint_ = nullptr;
    std::vector<PageButton*> quickCalls_;
    SymbolLabel* callerHint_ = nullptr;
    QLineEdit* composer_ = nullptr;
    QPushButton* send_ = nullptr;
};

} // namespace dravik
