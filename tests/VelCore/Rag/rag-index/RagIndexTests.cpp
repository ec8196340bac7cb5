// Index files of corpora: built through the stand-in model server, written whole, loaded strictly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Ollama/OllamaEmbedder.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Corpus.h"
#include "VelCore/Rag/RagIndex.h"
#include "VelCore/Rag/VectorIndex.h"
#include "VelCore/Run/AppPaths.h"
#include "common/Failures.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tag is used for the server's model, for the embedder and for the expected "embed" field, so
// the three must stay the same.
constexpr const char* embedTag = "qwen3-embedding:0.6b";

// A corpus of `documents` one-line documents, each one chunk.
vel::Corpus corpusOf(size_t documents, const std::string& id = "academy-handbook") {
    // Each text is far below the chunk limit, so the number of documents equals the number of
    // texts to embed. The batch arithmetic in the tests relies on this.
    vel::Corpus corpus{.id = id, .title = "학원 안내문"};
    for (size_t index = 0; index < documents; ++index) {
        const std::string name = "doc" + std::to_string(index);
        corpus.docs.push_back({.id = name,
                               .title = "문서 " + std::to_string(index),
                               .kind = "규정",
                               .text = "안내문 " + std::to_string(index) + "번의 내용입니다."});
    }
    return corpus;
}

// Gives each test its own home directory and its own model server, so index files and the request
// log start empty. The home is passed through an environment variable, which belongs to the whole
// process: tests of this fixture cannot run side by side in threads of one process.
class RagIndexFiles : public testing::Test {
  protected:
    void SetUp() override { ::setenv("DRAVIK_HOME", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("DRAVIK_HOME"); }

    // Builds a new embedder on each call, pointed at this test's server.
    quarn::OllamaEmbedder embedder() const { return {embedTag, quarn::OllamaClient(server.baseURL())}; }

    quarntest::TempDir dir;
    fakeollama::FakeOllama server{
        fakeollama::FakeOllama::withModels({embedTag}, json{{"embedding", "bigram"}})};
};

TEST_F(RagIndexFiles, BuildsInBatchesOfSixteenAndReportsEachEnd) {
    // One full batch, one text over, and several batches with a partial last one: 1, 2 and 3
    // requests.
    for (size_t count : {16U, 17U, 40U}) {
        std::vector<double> reports;
        // The server's log keeps growing through the loop, so only the difference belongs to this
        // build.
        const auto before = server.requests("/api/embed").size();
        vel::RagIndex::build(corpusOf(count), embedder(), std::nullopt,
                             [&](double fraction) { reports.push_back(fraction); });
        // Rounds up: 17 documents give 32 / 16 = 2 batches.
        const size_t batches = (count + 15) / 16;
        EXPECT_EQ(server.requests("/api/embed").size() - before, batches);
        ASSERT_EQ(reports.size(), batches);
        // A report gives the share of texts finished, not of batches. For 40 documents that is
        // 16/40 = 0.4, then 32/40 = 0.8, then 1.0; min() keeps the last batch from counting 48.
        for (size_t batch = 0; batch < batches; ++batch)
            EXPECT_DOUBLE_EQ(reports[batch], static_cast<double>(std::min(16 * (batch + 1), count)) / count);
        EXPECT_EQ(reports.back(), 1.0);
    }
}

TEST_F(RagIndexFiles, WritesEveryFieldAndLoadsTheSameChunks) {
    const auto corpus = corpusOf(3);
    vel::RagIndex::build(corpus, embedder());
    // The file is named after the corpus id, under "indexes" in the home directory.
    const fs::path file = dir / "indexes/academy-handbook.json";
    const json stored = json::parse(quarntest::readFile(file));
    EXPECT_EQ(stored["corpus"], "academy-handbook");
    EXPECT_EQ(stored["embed"], embedTag);
    // The version is computed from the corpus and the embedding tag together.
    EXPECT_EQ(stored["version"], vel::RagIndex::version(corpus, embedTag));
    ASSERT_EQ(stored["chunks"].size(), 3U);
    EXPECT_EQ(stored["chunks"][1]["id"], "doc1#0");
    ASSERT_EQ(stored["vectors"].size(), 3U);

    // Loading needs only the corpus id; neither the corpus nor an embedder is passed in.
    const auto index = vel::RagIndex::load("academy-handbook");
    ASSERT_EQ(index->chunks().size(), 3U);
    EXPECT_EQ(index->chunks()[2].title, "문서 2");
    ASSERT_EQ(index->vectors().size(), 3U);
    EXPECT_EQ(index->vectors()[0].size(), 256U);
    // The stored vectors are the embeddings of title, line feed and text.
    const auto again = embedder().embed({"문서 0\n안내문 0번의 내용입니다."});
    EXPECT_EQ(index->vectors()[0], again[0]);
}

// A blank document yields no chunk, so there is nothing to embed and no progress to report. The
// file is still written, which lets load() return an empty index instead of failing as it does for
// a missing file.
TEST_F(RagIndexFiles, CorpusWithoutChunksWritesAnEmptyFileWithoutRequests) {
    vel::Corpus corpus{.id = "empty", .title = "빈 자료"};
    corpus.docs.push_back({.id = "blank", .title = "빈 문서", .kind = "메모", .text = " \n\t\n"});
    int reports = 0;
    vel::RagIndex::build(corpus, embedder(), std::nullopt, [&](double) { ++reports; });
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(server.requests("/api/embed").empty());
    EXPECT_TRUE(vel::RagIndex::load("empty")->chunks().empty());
}

TEST_F(RagIndexFiles, FailingSecondBatchLeavesTheOldFileAsItWas) {
    // A first, successful build leaves a file that the failing one could damage.
    vel::RagIndex::build(corpusOf(3), embedder());
    const fs::path file = dir / "indexes/academy-handbook.json";
    const std::string before = quarntest::readFile(file);
    // The first batch is answered, the second fails.
    server.enqueue("/api/embed",
                   json{{"body", {{"embeddings", std::vector<std::vector<float>>(16, {1.0F})}}}});
    // Twenty documents make batches of 16 and 4. The first answer carries 16 vectors to match its
    // batch, so the build gets past it and fails on the second.
    server.enqueue("/api/embed", json{{"status", 500}, {"body", {{"error", "out of memory"}}}});
    std::vector<double> reports;
    const std::string failure = quarntest::failureOf([&] {
        vel::RagIndex::build(corpusOf(20), embedder(), std::nullopt, [&](double f) { reports.push_back(f); });
    });
    // The server's refusal in the presenter's words; its own ("out of memory") are the log's.
    EXPECT_EQ(failure, "로컬 모델 서버가 요청을 처리하지 못했어요 — 다시 해 보세요");
    // Only the finished batch is reported: 16/20 = 0.8. The failing one adds nothing.
    EXPECT_EQ(reports, std::vector<double>{16.0 / 20});
    // Byte for byte the old index: a build that fails partway must not replace it with a partial
    // one.
    EXPECT_EQ(quarntest::readFile(file), before);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "indexes"))
        ++files;
    EXPECT_EQ(files, 1U) << "no temporary file left beside the index";
}

// Slashes and colons both become dashes, so different ids can map to one path. load() goes by that
// path and returns the index built under "A/B:C" when asked for "A-B-C".
TEST_F(RagIndexFiles, IdsWithSlashesAndColonsShareDashedNames) {
    vel::RagIndex::build(corpusOf(1, "A/B:C"), embedder());
    EXPECT_TRUE(fs::exists(dir / "indexes/A-B-C.json"));
    EXPECT_EQ(vel::AppPaths::indexFile("A/B:C"), vel::AppPaths::indexFile("A-B-C"));
    EXPECT_EQ(vel::RagIndex::load("A-B-C")->chunks().size(), 1U);
}

TEST_F(RagIndexFiles, MissingFileAsksToPrepare) {
    EXPECT_EQ(quarntest::failureOf([] { vel::RagIndex::load("nothing"); }),
              "검색 색인이 없다 — 먼저 준비하세요");
}

TEST_F(RagIndexFiles, MalformedFilesFailWithTheDecodingErrorAndTheFileName) {
    const fs::path file = dir / "indexes/bad.json";
    // A complete, loadable index. The cases below each break one thing, so a failure can be traced
    // to that defect.
    const json good = {
        {"corpus", "bad"},
        {"embed", embedTag},
        {"version", "0123456789abcdef"},
        {"chunks",
         json::array({{{"id", "a#0"}, {"doc", "a"}, {"title", "A"}, {"kind", "k"}, {"text", "t"}}})},
        {"vectors", json::array({"AACAPw=="})}};
    struct Case {
        std::string text;
        std::string cause;
    };
    // Copies of the good index, one without a required field and one with a number where text
    // belongs.
    json missing = good;
    missing.erase("vectors");
    json wrongType = good;
    wrongType["chunks"][0]["text"] = 5;
    // For a wrong type the message gives the path to the value, with both the position and the
    // chunk's id: "chunks[0](a#0).text".
    const std::vector<Case> cases{
        {good.dump().substr(0, 40), "JSON이 중간에 끝난다"},
        {"[]", ""},
        {missing.dump(), "vectors"},
        {wrongType.dump(), "chunks[0](a#0).text"},
    };
    for (const auto& test : cases) {
        quarntest::writeFile(file, test.text);
        const std::string failure = quarntest::failureOf([] { vel::RagIndex::load("bad"); });
        // The full path must appear in every message, so the reader knows which index file to
        // rebuild.
        EXPECT_NE(failure.find(file.string()), std::string::npos) << failure;
        EXPECT_NE(failure.find(test.cause), std::string::npos) << failure;
    }
}

TEST_F(RagIndexFiles, OtherModelsAndBadVectorsStillLoad) {
    const fs::path file = dir / "indexes/mixed.json";
    // The corpus name, model and version match nothing, and there is a field the format lacks.
    // None of this stops load(), which is strict about structure but does not compare these
    // values.
    const json stored = {
        {"corpus", "something-else"},
        {"embed", "another-model"},
        {"version", "stale"},
        {"extra", true},
        {"chunks",
         json::array({{{"id", "a#0"}, {"doc", "a"}, {"title", "A"}, {"kind", "k"}, {"text", "t"}},
                      {{"id", "b#0"}, {"doc", "b"}, {"title", "B"}, {"kind", "k"}, {"text", "t"}}})},
        {"vectors", json::array({"not base64!", "AACAPw=="})}};
    quarntest::writeFile(file, stored.dump());
    const auto index = vel::RagIndex::load("mixed");
    // An undecodable vector becomes an empty one and keeps its place, so vectors and chunks still
    // pair up by position.
    ASSERT_EQ(index->vectors().size(), 2U);
    EXPECT_TRUE(index->vectors()[0].empty());
    // The chunk with the empty vector is still returned, with a score of 0, and ranks behind the
    // one whose vector could be read.
    const auto hits = index->search(std::vector<float>{1}, 2, false);
    EXPECT_EQ(hits[0].chunk.id, "b#0");
    EXPECT_EQ(hits[1].score, 0.0F);
}

TEST_F(RagIndexFiles, InMemoryIndexOfNoDocumentsAsksNothing) {
    // Without documents the result is a usable empty index, not a null pointer.
    const auto index = vel::VectorIndex::build({}, embedder());
    EXPECT_TRUE(index->chunks().empty());
    EXPECT_TRUE(server.requests("/api/embed").empty());
}

TEST_F(RagIndexFiles, InMemoryIndexSendsRequestsOfThirtyTwo) {
    const auto corpus = corpusOf(40);
    const auto index = vel::VectorIndex::build(corpus.docs, embedder());
    EXPECT_EQ(index->chunks().size(), 40U);
    // 40 texts go out as 32 and 8. The batches of sixteen used for index files would have taken
    // three requests.
    EXPECT_EQ(server.requests("/api/embed").size(), 2U);
    // This build stays in memory: not even the directory for index files is created.
    EXPECT_FALSE(fs::exists(dir / "indexes"));
}

} // namespace
