// What counts as an answer, on answers as long as the model server lets through (about 700 KB).
//
// CleanStream: a 700 KB answer fed to AnswerText::Cleaner in pieces of 4 bytes (a token each), as a stream
// arrives; the cost per piece must not grow with the answer. Counter: bytes per second.
// HasContent: a 700 KB answer that starts with a letter (argument 0: the first grapheme decides) and one of
// punctuation, fillers and escape sequences until its last character (argument 1: every grapheme is read).
// IsPlaceholder: the same long answer, which is no single word: it must stop early.
#include <benchmark/benchmark.h>

#include <string>

#include "QuarnAI/Engines/AnswerText.h"

namespace {

constexpr size_t kAnswerBytes = 700 * 1024;

std::string repeated(const std::string& piece, size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes)
        text += piece;
    return text;
}

void CleanStream(benchmark::State& state) {
    const std::string answer = repeated("오늘은 \x1b[1m맑음\x1b[0m입니다. ", kAnswerBytes);
    for (auto _ : state) {
        quarn::AnswerText::Cleaner cleaner;
        for (size_t at = 0; at < answer.size(); at += 4)
            cleaner.append(std::string_view(answer).substr(at, 4));
        benchmark::DoNotOptimize(cleaner.finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(CleanStream)->Unit(benchmark::kMillisecond);

void HasContent(benchmark::State& state) {
    const std::string answer = state.range(0) == 0
                                   ? repeated("가나다라 마바사. ", kAnswerBytes)
                                   : repeated("... \u3164\u2060 \x1b[2J•", kAnswerBytes) + "예";
    for (auto _ : state)
        benchmark::DoNotOptimize(quarn::AnswerText::hasContent(answer));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(HasContent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void IsPlaceholder(benchmark::State& state) {
    const std::string answer = repeated("가나다라 마바사. ", kAnswerBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(quarn::AnswerText::isPlaceholder(answer));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(IsPlaceholder)->Unit(benchmark::kMillisecond);

} // namespace
