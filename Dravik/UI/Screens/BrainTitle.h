#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "QuarnAI/Engines/EngineLabel.h"

class QLabel;

namespace dravik {

// The head of a comparison column: the engine's symbol in the tint, its name, and below it the detail line
// with the model's size when known. Main thread.
class BrainTitle : public QWidget {
  public:
    BrainTitle(const quarn::EngineLabel& label, std::optional<int64_t> size, QColor tint,
               QWidget* parent = nullptr);

    QLabel* symbol() const { return symbol_; }
    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }

  private:
    QLabel* symbol_;
    QLabel* title_;
    QLabel* detail_;
};

} // namespace dravik
