// What counts as an answer, on answers as long as the model server lets through (about 700 KB), and on a
// quarter and a half of that, so that the reported complexity shows the cost grows with the answer alone.
//
// CleanStream: an answer fed to AnswerText::Cleaner in pieces of 4 bytes (a token each), as a stream
// arrives, with the turn markers of the shipped model families and Markdown tags in the text; the cost per
// piece must not grow with the answer. Counter: bytes per second.
// HasContentFirstLetter: an answer that starts with a letter: the first character decides.
// HasContentOnlyAtTheEnd: punctuation, fillers and escape sequences until its last character: all is
// rendered. IsPlaceholder: a long answer, which is no few words: it must stop early. IsWholeProse,
// IsWholeLoop: the whole rule (cleaning, Markdown rendered by md4c, words normalised, labels, placeholders
// and the search for a loop) on prose with Markdown, and on a loop of one short sentence (every phrase length
// compared at every word).
#include <benchmark/benchmark.h>

#include <string>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/TurnMarkers.h"

namespace {

constexpr int64_t kAnswerBytes = 700 * 1024;

std::string repeated(const std::string& piece, size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes)
        text += piece;
    return text;
}

// A quarter, a half and the whole of the longest answer.
void sizes(benchmark::internal::Benchmark* bench) {
    bench->RangeMultiplier(2)->Range(kAnswerBytes / 4, kAnswerBytes)->Complexity(benchmark::oN);
    bench->Unit(benchmark::kMillisecond);
}

template <typename Judge> void judged(benchmark::State& state, const std::string& piece, Judge judge) {
    const std::string answer = repeated(piece, static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(judge(answer));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
    state.SetComplexityN(state.range(0));
}

const std::string prose =
    "## 안내\n\n- 오늘은 **맑음**이고 기온은 21도입니다 [1].\n\n| 요일 | 시간 |\n|---|---|\n"
    "| 월 | 9시 |\n\n자세한 내용은 [안내문](https://example.com/a)을 보세요. 내일 뵙겠습니다.\n\n";

void CleanStream(benchmark::State& state) {
    const std::string answer =
        repeated("오늘은 \x1b[1m맑음\x1b[0m입니다. <b>꼭</b> [참고] ", static_cast<size_t>(state.range(0)));
    const auto markers = quarn::TurnMarkers::ofShippedFamilies();
    for (auto _ : state) {
        quarn::AnswerText::Cleaner cleaner(markers);
        for (size_t at = 0; at < answer.size(); at += 4)
            cleaner.append(std::string_view(answer).substr(at, 4));
        benchmark::DoNotOptimize(cleaner.finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(CleanStream)->Apply(sizes);

void HasContentFirstLetter(benchmark::State& state) {
    judged(state, "가나다라 마바사. ", quarn::AnswerText::hasContent);
}
BENCHMARK(HasContentFirstLetter)->Apply(sizes);

void HasContentOnlyAtTheEnd(benchmark::State& state) {
    const std::string answer =
        repeated("... \u3164\u2060 \x1b[2J•", static_cast<size_t>(state.range(0))) + "예";
    for (auto _ : state)
        benchmark::DoNotOptimize(quarn::AnswerText::hasContent(answer));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(HasContentOnlyAtTheEnd)->Apply(sizes);

void IsPlaceholder(benchmark::State& state) {
    judged(state, "가나다라 마바사. ", quarn::AnswerText::isPlaceholder);
}
BENCHMARK(IsPlaceholder)->Apply(sizes);

void IsWholeProse(benchmark::State& state) {
    judged(state, prose, [](const std::string& answer) { return quarn::AnswerText::isWhole(answer); });
}
BENCHMARK(IsWholeProse)->Apply(sizes);

void IsWholeLoop(benchmark::State& state) {
    judged(state, "네. ", [](const std::string& answer) { return quarn::AnswerText::isWhole(answer); });
}
BENCHMARK(IsWholeLoop)->Apply(sizes);

} // namespace
