// The weekly report's section check on a long report: StatusSections::check on a 200 KB report with 500
// tasks in five sections (goal: under 50 ms).
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "VelCore/Flows/ComposeStatusSections.h"

namespace {

constexpr int taskCount = 500;
const char* const statuses[] = {"완료", "진행 중", "지연", "보류", "취소"};

std::string taskKey(int index) {
    return "거래처 " + std::to_string(index) + "번 견적서 작성 및 발송(팀원" + std::to_string(index % 7) +
           ")";
}

const std::map<std::string, std::string>& expected() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> made;
        for (int index = 0; index < taskCount; ++index)
            made.emplace(taskKey(index), statuses[index % 5]);
        return made;
    }();
    return table;
}

// Each section lists its tasks with a note, then filler sentences, until the report holds 200 KB.
const std::string& report() {
    static const std::string text = [] {
        std::string made = "# 영업지원팀 주간 업무 보고\n\n";
        for (int section = 0; section < 5; ++section) {
            made += "## " + std::string(statuses[section]) + "\n";
            for (int index = section; index < taskCount; index += 5)
                made += "- " + taskKey(index) + ": 고객 요청 사항을 정리하고 다음 일정을 확인함\n";
            made += "\n";
        }
        made += "## 다음 주 계획\n";
        for (int line = 0; made.size() < 200 * 1024; ++line)
            made += "- 거래처 방문 일정 " + std::to_string(line) + "건을 조율하고 회의록을 공유한다.\n";
        return made;
    }();
    return text;
}

void BM_StatusSectionsCheck(benchmark::State& state) {
    const auto& text = report();
    const auto& table = expected();
    for (auto _ : state) {
        auto result = vel::StatusSections::check(text, table);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StatusSectionsCheck)->Unit(benchmark::kMillisecond);

} // namespace
