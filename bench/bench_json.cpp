// JSONValue reading and writing next to nlohmann's own parser on the same bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "QuarnSupport/JSONValue.h"

namespace {

// About `targetBytes` of records like those the catalog and model answers carry: short keys, Korean and
// ASCII text, integers, fractions, flags, nulls and small nested lists and objects.
std::string generatedDocument(size_t targetBytes) {
    // The constant seed gives the same document on every run of a build, so timings can be
    // compared.
    std::mt19937_64 random(42);
    static const char* const words[] = {"문서", "영수증",   "report", "invoice",
                                        "치과", "api/tags", "요약",   "total"};
    std::string doc = "[";
    // The size is checked before each record, so the result ends a little above the target, by
    // less than one record and the closing bracket. A target of 0 gives an empty list.
    for (size_t i = 0; doc.size() < targetBytes; ++i) {
        if (i > 0) doc += ",";
        doc += "{\"id\":" + std::to_string(i);
        doc += ",\"name\":\"" + std::string(words[random() % 8]) + " " + words[random() % 8] + "\"";
        // to_string writes six decimals, so 12345 becomes 12.345000 and the parsers also read the
        // trailing zeros.
        doc += ",\"score\":" + std::to_string(static_cast<double>(random() % 100000) / 1000.0);
        doc += ",\"ok\":" + std::string(random() % 2 ? "true" : "false");
        doc += ",\"note\":null";
        doc += ",\"tags\":[\"" + std::string(words[random() % 8]) + "\"," + std::to_string(random() % 1000) +
               "]";
        // The doubled backslashes leave \n and \" as escapes in the JSON text, so parsing has to
        // undo them and writing has to put them back.
        doc += ",\"extra\":{\"page\":" + std::to_string(random() % 50) +
               ",\"text\":\"줄 하나\\n줄 둘 \\\"인용\\\"\"}}";
    }
    doc += "]";
    return doc;
}

const std::string& document() {
    // Built on the first call, about 10 MiB, and then shared. The benchmarks fetch it before their
    // loops, so generating it is not timed.
    static const std::string doc = generatedDocument(10 << 20);
    return doc;
}

// A model's reply: prose, a fenced object of about 1 MB, more prose.
const std::string& reply() {
    // The prose around the object holds no braces, so the first '{' and the last '}' of the text
    // are the object's own. BM_ExtractNlohmann depends on that.
    static const std::string text = [] {
        std::string object = generatedDocument(1 << 20);
        return "네, 요청하신 결과입니다.\n```json\n{\"items\":" + object +
               ",\"count\":1}\n```\n더 필요하시면 말씀해 주세요.";
    }();
    return text;
}

// One parsed value shared by the three writing benchmarks, so they all write the same content. The
// parse result is dereferenced unchecked, which relies on generatedDocument producing valid JSON.
const quarn::JSONValue& parsedDocument() {
    static const quarn::JSONValue value = *quarn::JSONValue::parse(document());
    return value;
}

// The result is built and destroyed within the iteration, so freeing the tree is part of the time,
// as it is in the nlohmann counterpart.
void BM_ParseJSONValue(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) benchmark::DoNotOptimize(quarn::JSONValue::parse(doc));
    state.SetBytesProcessed(state.iterations() * doc.size());
}
BENCHMARK(BM_ParseJSONValue)->Unit(benchmark::kMillisecond);

void BM_ParseNlohmann(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc));
    state.SetBytesProcessed(state.iterations() * doc.size());
}
BENCHMARK(BM_ParseNlohmann)->Unit(benchmark::kMillisecond);

// A round trip from text to value to text. The document's bytes are counted once, so the rate
// covers both directions together.
void BM_ParseAndText(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) benchmark::DoNotOptimize(quarn::JSONValue::parse(doc)->text());
    state.SetBytesProcessed(state.iterations() * doc.size());
}
BENCHMARK(BM_ParseAndText)->Unit(benchmark::kMillisecond);

// The rate is based on the size of the source document, not of the text produced. The other
// writing benchmarks do the same, so their rates compare directly even where their outputs differ
// in length.
void BM_Text(benchmark::State& state) {
    const quarn::JSONValue& value = parsedDocument();
    for (auto _ : state) benchmark::DoNotOptimize(value.text());
    state.SetBytesProcessed(state.iterations() * document().size());
}
BENCHMARK(BM_Text)->Unit(benchmark::kMillisecond);

void BM_CompactText(benchmark::State& state) {
    const quarn::JSONValue& value = parsedDocument();
    for (auto _ : state) benchmark::DoNotOptimize(value.compactText());
    state.SetBytesProcessed(state.iterations() * document().size());
}
BENCHMARK(BM_CompactText)->Unit(benchmark::kMillisecond);

// Indentation can make this output longer than the source, yet the bytes counted are still those
// of the source.
void BM_PrettyText(benchmark::State& state) {
    const quarn::JSONValue& value = parsedDocument();
    for (auto _ : state) benchmark::DoNotOptimize(value.prettyText());
    state.SetBytesProcessed(state.iterations() * document().size());
}
BENCHMARK(BM_PrettyText)->Unit(benchmark::kMillisecond);

// Parses its own tree before the loop, so only dump is timed.
void BM_NlohmannDump(benchmark::State& state) {
    const nlohmann::json value = nlohmann::json::parse(document());
    for (auto _ : state) benchmark::DoNotOptimize(value.dump());
    state.SetBytesProcessed(state.iterations() * document().size());
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

// Works on the reply with its prose and fence, so finding the object is timed as well as parsing
// it.
void BM_ExtractObject(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) benchmark::DoNotOptimize(quarn::JSONValue::extractObject(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ExtractObject)->Unit(benchmark::kMillisecond);

// nlohmann on the same work: a failed parse of the whole reply, then the slice between the braces.
void BM_ExtractNlohmann(benchmark::State& state) {
    const std::string& text = reply();
    for (auto _ : state) {
        // The last argument turns exceptions off, so the failure comes back as a discarded value.
        // The reply opens with prose, so this parse stops at its very first character and costs
        // little.
        auto whole = nlohmann::json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(whole);
        // Both braces belong to the slice, hence the + 1 on the end. In "a {x} b" open is 2 and
        // close is 4, and the range from 2 up to 5 is "{x}".
        size_t open = text.find('{'), close = text.rfind('}');
        benchmark::DoNotOptimize(nlohmann::json::parse(text.begin() + open, text.begin() + close + 1));
    }
    // The reply is counted once although it is handed to the parser twice, which matches how
    // BM_ExtractObject counts.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ExtractNlohmann)->Unit(benchmark::kMillisecond);

} // namespace
