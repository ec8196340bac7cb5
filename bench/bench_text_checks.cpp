// The number checks on long model answers: unknownNumbers on a 200 KB answer against 50 KB of facts, and
// checkSentences on a 1 MB structured value.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "QuarnSupport/JSONValue.h"
#include "VelCore/Checks/NumberCheck.h"

namespace {

// Fact lines in the calculators' form: a label, ": " and figures.
const std::vector<std::string>& facts() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> result;
        size_t bytes = 0;
        // Stops on bytes and not on a line count, so the total passes 50 KB by less than one line.
        // Hangul syllables count three bytes each in UTF-8.
        for (int index = 0; bytes < 50 * 1024; ++index) {
            // Index 12 gives 12 * 7919 = 95028, which leaves 5028 after the remainder, so the line
            // reads "항목 12: 6028,345원 (전월 112만원, +12.2%), 09:00-18:00".
            std::string line = "항목 " + std::to_string(index) + ": " +
                               std::to_string(1000 + index * 7919 % 90000) + ",345원 (전월 " +
                               std::to_string(100 + index % 900) + "만원, +" + std::to_string(index % 50) +
                               "." + std::to_string(index % 10) + "%), 09:00-18:00";
            bytes += line.size();
            result.push_back(std::move(line));
        }
        return result;
    }();
    return lines;
}

// An opinion-like answer: sentences mixing backed and invented figures, counts, dates and times.
std::string sentence(int index) {
    // Index 1 gives 137만원, 1.5%, 13명, 2025-09-11 and 1건. The day stays between 10 and 29, so the
    // date is valid for every index, and the closing space lets callers join sentences directly.
    return "이번 달 매출은 " + std::to_string(100 + index * 37 % 900) + "만원으로 지난달보다 " +
           std::to_string(index % 40) + ".5% 늘었고 방문 " + std::to_string(index * 13 % 500) +
           "명, 2025-09-" + std::to_string(10 + index % 20) + " 10:30 예약 " + std::to_string(index % 12) +
           "건이다. ";
}

const std::string& answer() {
    static const std::string text = [] {
        std::string result;
        for (int index = 0; result.size() < 200 * 1024; ++index) {
            result += sentence(index);
            // Breaks the line after indexes 4, 9, 14 and so on, which puts five sentences on a
            // line.
            if (index % 5 == 4) result += "\n";
        }
        return result;
    }();
    return text;
}

// About 1 MB of JSON: objects of strings with one to three sentences, numbers, lists and annotations.
const quarn::JSONValue& structuredValue() {
    static const quarn::JSONValue value = [] {
        quarn::JSONValue::Array sections;
        size_t bytes = 0;
        for (int index = 0; bytes < 1024 * 1024; ++index) {
            // Two sentences when the index divides by three, otherwise three. Neighbouring
            // sections share sentences: the second one of section 0 is the first one of section 1.
            const std::string text =
                sentence(index) + sentence(index + 1) + (index % 3 ? sentence(index + 2) : "");
            auto section = quarn::JSONValue::object({
                {"@id", "section-" + std::to_string(index)},
                {"title", "항목 " + std::to_string(index % 12)},
                {"body", text},
                {"figures", quarn::JSONValue::array({index * 7919 % 90000, "09:00-18:00", true})},
            });
            // Measured before the move below, after which `section` must not be read. The
            // separators and the outer object are not counted, so the finished text is slightly
            // longer than this sum.
            bytes += section.compactText().size();
            sections.push_back(std::move(section));
        }
        return quarn::JSONValue::object({{"sections", std::move(sections)}});
    }();
    return value;
}

void BM_UnknownNumbers(benchmark::State& state) {
    // Both inputs are built before timing starts. Being statics, they are reused when the library
    // enters this function again with another iteration count.
    const auto& text = answer();
    const auto& inputs = facts();
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::NumberCheck::unknownNumbers(text, inputs));
    // The rate counts the answer's bytes only; the facts are left out of it.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_UnknownNumbers)->Unit(benchmark::kMillisecond);

void BM_CheckSentences(benchmark::State& state) {
    const auto& value = structuredValue();
    const auto& inputs = facts();
    // Taken once outside the loop, because compactText builds the whole text of about 1 MB.
    const auto bytes = static_cast<int64_t>(value.compactText().size());
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::NumberCheck::checkSentences(inputs, value));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_CheckSentences)->Unit(benchmark::kMillisecond);

} // namespace
