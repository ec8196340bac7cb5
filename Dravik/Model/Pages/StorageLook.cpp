/*
 * Builds the storage page's texts from values the caller has already gathered; it neither measures
 * folders nor asks the server. Absent values carry meaning here, as not measured yet, not in
 * memory or nothing to say.
 */
#include "Dravik/Model/Pages/StorageLook.h"

#include <algorithm>

#include "QuarnAI/Ollama/OllamaClient.h"
#include "QuarnAI/Ollama/OllamaPin.h"
#include "QuarnSupport/Format.h"

namespace dravik::StorageLook {

std::string runnerTitle() {
    return "Ollama " + std::string(quarn::OllamaPin::version);
}

std::string runningText() {
    return "실행 중 · 포트 " + std::to_string(quarn::OllamaClient::port);
}

std::string sizeLine(std::optional<int64_t> storeSize, std::optional<int64_t> folderSize) {
    // Each size is judged by itself, so one can show its figure while the other still reads "…".
    auto text = [](std::optional<int64_t> size) { return size ? quarn::Format::size(*size) : "…"; };
    return "모델 폴더(공용) " + text(storeSize) + " · 앱 데이터 " + text(folderSize);
}

ModelRow modelRow(const quarn::OllamaModel& model, const std::optional<std::string>& catalogTitle,
                  const std::vector<std::string>& plannedModels,
                  const std::vector<quarn::OllamaLoaded>& loaded) {
    ModelRow row;
    row.title = catalogTitle.value_or(model.name);
    row.name = model.name;
    row.runner = model.runnerTitle();
    row.planned = std::find(plannedModels.begin(), plannedModels.end(), model.name) != plannedModels.end();
    // Matches by the exact name, tag included, and takes the first entry; without a match the
    // memory text stays absent.
    auto held = std::find_if(loaded.begin(), loaded.end(),
                             [&](const quarn::OllamaLoaded& entry) { return entry.name == model.name; });
    if (held != loaded.end()) row.memory = "메모리 " + quarn::Format::size(held->sizeVRAM);
    row.size = quarn::Format::size(model.size);
    return row;
}

std::optional<std::string> emptyListText(bool listed, bool empty) {
    // Rows already present suppress the text even while the list is still being read.
    if (!empty) return std::nullopt;
    return listed ? "아직 받은 모델이 없어요" : "확인 중…";
}

} // namespace dravik::StorageLook
