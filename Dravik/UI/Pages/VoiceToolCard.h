#pragma once

#include <filesystem>
#include <optional>

#include "Dravik/Model/Pages/VoiceToolLines.h"
#include "Dravik/UI/Visual/Card.h"

class QPushButton;

namespace dravik {

class Workspace;

// The card "음성 모델": which engine speaks and which one listens here, whether their models are installed,
// and Fish Audio's attribution with its licence file. It installs nothing and keeps no state. Main thread.
class VoiceToolCard : public Card {
  public:
    // `license`: the licence file to offer, when there is one; `workspace` (outliving the card) opens it.
    VoiceToolCard(const VoiceToolLines& lines, std::optional<std::filesystem::path> license,
                  Workspace* workspace, QWidget* parent = nullptr);

    // The card for this machine now: its memory figure, the environment and the voice folder.
    static VoiceToolCard* current(Workspace* workspace, QWidget* parent = nullptr);

    // Null without a licence file.
    QPushButton* licenseButton() const { return license_; }

  private:
    QWidget* toolRow(const VoiceToolLine& line, QWidget* parent);

    QPushButton* license_ = nullptr;
};

} // namespace dravik
