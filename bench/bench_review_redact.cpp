// The redaction's rule pass on 1 MB of a document mixing Korean text and personal data, and the screen's
// highlight runs for 300 spans over 60 KB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Dravik/Model/Screens/RedactLook.h"
#include "VelCore/Flows/RedactPIIRules.h"

namespace {

// A paragraph in the sample documents' form: names, numbers of every rule and plain text.
std::string paragraph(int index) {
    const std::string n = std::to_string(1000 + index % 9000);
    return "환자 김민수" + std::to_string(index) + " 님(010-" + n +
           "-5678) 진료 확인. 주민등록번호 720415-1" + n + "67, 카드 9430-" + n +
           "-6678-2041 결제, 메일 desk" + std::to_string(index) + "@rarir-dental.kr, 계좌 123456-01-" + n +
           "67, 차량 38가 " + n +
           " 방문. 오른쪽 아래 사랑니 발치 후 소독 및 실밥 제거, 다음 진료는 두 주 뒤입니다.\n";
}

std::string textOf(size_t bytes) {
    std::string text;
    for (int index = 0; text.size() < bytes; ++index)
        text += paragraph(index);
    return text;
}

void BM_PIIRulesFindOneMegabyte(benchmark::State& state) {
    const std::string text = textOf(1024 * 1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::PIIRules::find(text));
}
BENCHMARK(BM_PIIRulesFindOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_HighlightThreeHundredSpans(benchmark::State& state) {
    const std::string text = textOf(60 * 1024);
    std::vector<vel::PIISpan> spans = vel::PIIRules::find(text);
    spans.resize(std::min<size_t>(spans.size(), 280));
    for (int index = 0; spans.size() < 300; ++index)
        spans.push_back({"김민수" + std::to_string(index), "이름", "AI"});
    for (auto _ : state)
        benchmark::DoNotOptimize(dravik::RedactLook::highlights(text, spans));
}
BENCHMARK(BM_HighlightThreeHundredSpans)->Unit(benchmark::kMillisecond);

} // namespace
