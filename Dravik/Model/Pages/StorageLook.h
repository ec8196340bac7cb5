#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Ollama/OllamaLoaded.h"
#include "QuarnAI/Ollama/OllamaModel.h"

namespace dravik {

// The texts of the storage page. Any thread.
namespace StorageLook {

// "Ollama 0.40.6".
std::string runnerTitle();
// "실행 중 · 포트 11534": the fixed port, whichever one the client talks to.
std::string runningText();
// "모델 폴더(공용) 23 GB · 앱 데이터 1.2 GB"; a size not measured yet reads "…".
std::string sizeLine(std::optional<int64_t> storeSize, std::optional<int64_t> folderSize);

// One installed model's row.
struct ModelRow {
    // The catalog's title, else the tag.
    std::string title;
    std::string name;
    std::string runner;
    bool planned = false;
    // "메모리 5.5 GB" while the server holds it in memory.
    std::optional<std::string> memory;
    std::string size;

    bool operator==(const ModelRow&) const = default;
};

ModelRow modelRow(const quarn::OllamaModel& model, const std::optional<std::string>& catalogTitle,
                  const std::vector<std::string>& plannedModels,
                  const std::vector<quarn::OllamaLoaded>& loaded);

// Below the rows: "확인 중…" until the list was read or given up, then "아직 받은 모델이 없어요" when empty.
std::optional<std::string> emptyListText(bool listed, bool empty);

} // namespace StorageLook

} // namespace dravik
