#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dravik/Shell/app-gui/GuiSupport.h"
#include "Dravik/Gallery/MeasureFixtures.h"
#include "Dravik/Model/Demo/MeasureItems.h"

namespace measuretest {

using dravik::MeasureItem;
using dravik::fixtures::measureUsage;
using dravik::fixtures::recordCall;

// A real run state of three steps ("듣기", "읽기", "쓰기"), fed calls by the tests.
// The state's observers hear of changes on the application's main queue.
inline std::shared_ptr<vel::RunState> threeSteps() {
    guitest::application();
    vel::Scenario scenario;
    scenario.id = "t.three";
    scenario.title = "세 단계";
    scenario.steps = {{"듣기", ""}, {"읽기", ""}, {"쓰기", ""}};
    return std::make_shared<vel::RunState>(scenario);
}

inline std::shared_ptr<vel::RunState> fixedLog() {
    guitest::application();
    return dravik::fixtures::measureLog();
}

inline quarn::EngineLabel engine(const std::string& name) {
    return {"ollama." + name, "엔진 " + name, "Ollama", quarn::EngineLabel::Kind::ollama};
}

inline std::vector<std::string> textsOf(const std::vector<MeasureItem>& items) {
    std::vector<std::string> texts;
    for (const auto& item : items)
        texts.push_back(item.text);
    return texts;
}

inline std::vector<MeasureItem> ofKind(const std::vector<MeasureItem>& items, MeasureItem::Kind kind) {
    std::vector<MeasureItem> found;
    for (const auto& item : items)
        if (item.kind == kind) found.push_back(item);
    return found;
}

} // namespace measuretest
