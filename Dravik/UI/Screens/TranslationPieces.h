#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Translate/TranslationRoute.h"

class QLabel;
class QPushButton;

namespace dravik {

class Pill;
class Workspace;

// The capsule that says how a language was translated: "기기 번역" in green, "언어 받기 필요" and "AI 번역 ·
// 검수 필요" in orange, outlined.
Pill* routeBadge(quarn::TranslationRoute route, QWidget* parent = nullptr);

// One column of a translated menu board, at most 300 wide (narrower where the board's columns share a row
// that has less room, its texts wrapped): the title and route badge over the dishes, each with its
// name, price (trailing, monospaced) and description. `lines` holds two entries per dish; an odd last line
// is shown nowhere and a dish past `prices` has no price. Main thread.
class MenuCard : public QWidget {
  public:
    MenuCard(const QString& title, std::optional<quarn::TranslationRoute> route,
             const std::vector<std::string>& lines, const std::vector<std::optional<int64_t>>& prices,
             QColor tint, QWidget* parent = nullptr);

    static constexpr int cardWidth = 300;
    static constexpr int narrowestWidth = 180;
    static constexpr int inset = 16;
    static constexpr double cornerRadius = 14;

    // The badge; none on the source card.
    Pill* badge() const { return badge_; }
    // A line under the title instead of dishes: where a language's translation failed, that it failed and
    // the button that translates again.
    void setNote(const QString& text);
    QLabel* note() const { return note_; }
    // Per dish: name, price ("" when none), description.
    QStringList dishTexts() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Pill* badge_ = nullptr;
    QLabel* note_ = nullptr;
    std::vector<QLabel*> names_;
    std::vector<QLabel*> prices_;
    std::vector<QLabel*> texts_;
};

// The card of the saved translation document, with "열기" and "파일 관리자에서 보기"; what the workspace
// answers is ignored. Main thread.
class SavedTranslation : public QWidget {
  public:
    // `detail` is TranslateLook::savedDetail's.
    SavedTranslation(std::filesystem::path file, const std::string& detail, QColor tint, Workspace& workspace,
                     QWidget* parent = nullptr);

    QString title() const;
    QString detail() const;
    QPushButton* openButton() const { return open_; }
    QPushButton* revealButton() const { return reveal_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tint_;
    QLabel* title_;
    QLabel* detail_;
    QPushButton* open_;
    QPushButton* reveal_;
};

// A dashed hint naming the next step and what it will save. Main thread.
class SaveNext : public QWidget {
  public:
    SaveNext(const std::string& step, bool menu, QColor tint, QWidget* parent = nullptr);

    QString text() const;
    const std::string& icon() const { return icon_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tint_;
    std::string icon_;
    QLabel* text_;
};

} // namespace dravik
