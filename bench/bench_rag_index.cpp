// Retrieval over a corpus index: exhaustive search of 10,000 chunks of 1,024 dimensions beside a plain sum
// over the same 40 MB of floats (what reading them once costs; target: the search at most 1.5 times it),
// loading an index file of 5,000 chunks, and cutting 1 MB of Korean text into chunks.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/VectorMath.h"
#include "VelCore/Rag/RagIndex.h"
#include "VelCore/Rag/VectorIndex.h"

namespace {

namespace fs = std::filesystem;

// Normally distributed components, once scaled to length 1, give directions spread evenly over the
// sphere. The generator is taken by reference so that each call continues its sequence; a copy
// would return the same vector every time.
std::vector<float> randomUnit(std::mt19937& random, size_t dimensions) {
    std::normal_distribution<float> normal;
    std::vector<float> vector(dimensions);
    for (float& value : vector)
        value = normal(random);
    return quarn::VectorMath::normalized(std::move(vector));
}

// Deals the chunks out to the documents in turn: with 500 documents, index 1234 becomes
// "doc234#2". Neighbouring chunks thus belong to different documents, and 10,000 of them give each
// document 20.
vel::RagChunk benchChunk(size_t index, size_t documents) {
    const std::string doc = "doc" + std::to_string(index % documents);
    return {doc + "#" + std::to_string(index / documents), doc, "문서", "규정",
            "본문 " + std::to_string(index)};
}

struct TenThousand {
    vel::VectorIndex index;
    std::vector<float> query;
};

// Built on the first call and shared by the search and sum benchmarks. Each of them calls this
// before its timed loop, so the construction is never measured. The fixed seed gives the same
// vectors and query on every run with the same standard library.
const TenThousand& tenThousand() {
    static const TenThousand made = [] {
        std::mt19937 random(7);
        std::vector<vel::RagChunk> chunks;
        std::vector<std::vector<float>> vectors;
        for (size_t index = 0; index < 10'000; ++index) {
            chunks.push_back(benchChunk(index, 500));
            vectors.push_back(randomUnit(random, 1024));
        }
        vel::VectorIndex index(std::move(chunks), std::move(vectors));
        auto query = randomUnit(random, 1024);
        return TenThousand{std::move(index), std::move(query)};
    }();
    return made;
}

// Every float of the index added up with sixteen running sums: as fast as memory delivers them.
float plainSum(const std::vector<std::vector<float>>& vectors) {
    // Independent sums let the compiler use vector instructions. A single float sum would have to
    // be added strictly in order, because float addition is not associative, and would measure
    // that chain of additions and not the memory.
    std::array<float, 16> sums{};
    for (const auto& vector : vectors) {
        size_t at = 0;
        // A vector of 1,024 floats takes 64 rounds of 16 and leaves nothing over; the loop after
        // this one handles other lengths.
        for (; at + sums.size() <= vector.size(); at += sums.size()) {
            for (size_t lane = 0; lane < sums.size(); ++lane)
                sums[lane] += vector[at + lane];
        }
        for (; at < vector.size(); ++at)
            sums[0] += vector[at];
    }
    float total = 0;
    for (float sum : sums)
        total += sum;
    return total;
}

void searchTenThousand(benchmark::State& state) {
    // Binds references into the shared object, so the vectors are not copied.
    const auto& [index, query] = tenThousand();
    // The benchmark's argument picks the variant: 0 searches without the one-per-document option,
    // 1 with it.
    const bool onePerDocument = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(index.search(query, 4, onePerDocument));
}
BENCHMARK(searchTenThousand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void sumTenThousand(benchmark::State& state) {
    const auto& vectors = tenThousand().index.vectors();
    for (auto _ : state)
        benchmark::DoNotOptimize(plainSum(vectors));
}
BENCHMARK(sumTenThousand)->Unit(benchmark::kMillisecond);

// The search and the sum taken in turns, so that both see the same load on a shared machine; the counters
// give each one's mean and the search's multiple of the sum.
void searchAgainstSum(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto& [index, query] = tenThousand();
    const bool onePerDocument = state.range(0) != 0;
    double searchSeconds = 0;
    double sumSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(index.search(query, 4, onePerDocument));
        // One reading ends the search and starts the sum, so no time falls between the two.
        const auto between = Clock::now();
        benchmark::DoNotOptimize(plainSum(index.vectors()));
        const auto end = Clock::now();
        searchSeconds += std::chrono::duration<double>(between - start).count();
        sumSeconds += std::chrono::duration<double>(end - between).count();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["search_ms"] = searchSeconds / runs * 1e3;
    state.counters["sum_ms"] = sumSeconds / runs * 1e3;
    // A search mean of 6 ms against a sum of 4 ms gives 1.5, the most the target allows. The
    // benchmark's own reported time covers both parts together, so this counter is the one to
    // compare.
    state.counters["search_per_sum"] = sumSeconds > 0 ? searchSeconds / sumSeconds : 0;
}
BENCHMARK(searchAgainstSum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void loadFiveThousand(benchmark::State& state) {
    std::mt19937 random(11);
    vel::RagIndexFile file{.corpus = "bench", .embed = "embed", .version = "0123456789abcdef"};
    for (size_t index = 0; index < 5'000; ++index) {
        auto chunk = benchChunk(index, 250);
        // Replaces the short body with 300 bytes, about 1.5 MB of text over all chunks. The
        // vectors are about 20 MB of floats before encoding and dominate the file.
        chunk.text = std::string(300, 'x');
        file.chunks.push_back(std::move(chunk));
        file.vectors.push_back(vel::RagVectors::encode(randomUnit(random, 1024)));
    }
    const fs::path folder = fs::temp_directory_path() / ("bench-rag-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path path = folder / "bench.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first load reads it.
    std::ofstream(path) << nlohmann::json(file).dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::RagIndex::load("bench", path));
    fs::remove_all(folder);
}
BENCHMARK(loadFiveThousand)->Unit(benchmark::kMillisecond);

void chunkOneMegabyteOfKorean(benchmark::State& state) {
    // Lines of 40 to 240 syllables, about 1 MB of UTF-8.
    std::mt19937 random(3);
    // The range of the precomposed Hangul syllables, every one of which takes three bytes in
    // UTF-8.
    std::uniform_int_distribution<int> syllable(0xAC00, 0xD7A3);
    std::uniform_int_distribution<int> length(40, 240);
    std::string text;
    // The size is tested only between lines, so the text can pass 1,000,000 bytes by less than one
    // line, which is at most 755 bytes: 240 syllables, 34 spaces and the newline.
    while (text.size() < 1'000'000) {
        const int count = length(random);
        for (int index = 0; index < count; ++index) {
            const int code = syllable(random);
            // Splits the code point into 4, 6 and 6 bits behind the UTF-8 lead and continuation
            // marks: 0xAC00 becomes EA B0 80.
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
            if (index % 7 == 6) text += ' ';
        }
        text += '\n';
    }
    const vel::Corpus::Doc doc{"big", "큰 문서", "TXT", text};
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::Chunker::chunks(doc));
}
BENCHMARK(chunkOneMegabyteOfKorean)->Unit(benchmark::kMillisecond);

// The opposite shape to the text above: one line with no space or newline where it could be cut.
// Each append adds ten syllables, or 30 bytes, so the line ends at 1,000,020 bytes.
void chunkOneMegabyteLine(benchmark::State& state) {
    std::string line;
    while (line.size() < 1'000'000)
        line += "가나다라마바사아자차";
    const vel::Corpus::Doc doc{"line", "한 줄", "TXT", line};
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::Chunker::chunks(doc));
}
BENCHMARK(chunkOneMegabyteLine)->Unit(benchmark::kMillisecond);

} // namespace
