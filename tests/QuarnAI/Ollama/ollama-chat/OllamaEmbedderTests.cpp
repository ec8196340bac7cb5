/*
 * Checks that OllamaEmbedder sends texts to /api/embed in batches, returns the vectors in input
 * order scaled to length 1, and gives no partial result when a batch fails. The replies come from
 * a FakeOllama, either computed by it or queued by the test. The last tests check the scaling and
 * the dot product of VectorMath on their own; the length helper rests on that dot product.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FakeOllama.h"
#include "QuarnAI/Core/VectorMath.h"
#include "QuarnAI/Ollama/OllamaEmbedder.h"
#include "QuarnSupport/QuarnError.h"

using namespace quarn;
using fakeollama::FakeOllama;
using nlohmann::json;

namespace {

// The index makes every text different, so a swapped or repeated text shows up in a comparison.
std::vector<std::string> texts(size_t count) {
    std::vector<std::string> list;
    for (size_t index = 0; index < count; ++index)
        list.push_back("문장 " + std::to_string(index));
    return list;
}

// The root of a vector's dot product with itself: {0.6, 0.8} gives 0.36 + 0.64, so 1.
float length(const std::vector<float>& vector) {
    return std::sqrt(VectorMath::dot(vector, vector));
}

TEST(OllamaEmbedder, Label) {
    OllamaEmbedder embedder{"qwen3-embedding:0.6b", OllamaClient()};
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(embedder.label(), (EngineLabel{"ollama.qwen3-embedding:0.6b", "Qwen3 임베딩", "Ollama",
                                             EngineLabel::Kind::embedding}));
}

TEST(OllamaEmbedder, SeventyTextsGoInBatchesOf32) {
    // The fake server answers with vectors of 16 numbers, the size checked below.
    FakeOllama server(FakeOllama::withModels({"embed"}, json{{"embeddingSize", 16}}));
    OllamaEmbedder embedder{"embed", OllamaClient(server.baseURL())};
    auto input = texts(70);
    auto vectors = embedder.embed(input, 32);

    // Taken before the extra embed call at the end, which would add a fourth request.
    auto sent = server.requests("/api/embed");
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> sentTexts;
    std::vector<size_t> sizes;
    for (const auto& request : sent) {
        auto body = request.json();
        EXPECT_EQ(body["model"], "embed");
        sizes.push_back(body["input"].size());
        for (const auto& text : body["input"])
            sentTexts.push_back(text.get<std::string>());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{32, 32, 6}));
    // The batches joined together give back the input, with nothing lost, doubled or moved.
    EXPECT_EQ(sentTexts, input);

    ASSERT_EQ(vectors.size(), 70u);
    for (const auto& vector : vectors) {
        EXPECT_EQ(vector.size(), 16u);
        EXPECT_NEAR(length(vector), 1.0f, 1e-5f);
    }
    // In input order: the vector of a text does not depend on its batch.
    EXPECT_EQ(embedder.embed({input[69]}, 32)[0], vectors[69]);
}

TEST(OllamaEmbedder, NoTextsNoRequest) {
    FakeOllama server;
    OllamaEmbedder embedder{"embed", OllamaClient(server.baseURL())};
    EXPECT_TRUE(embedder.embed({}, 32).empty());
    EXPECT_TRUE(server.requests().empty());
}

// {3, 4} has length 5 and becomes {0.6, 0.8}. A zero vector has no direction and stays as it is
// instead of being divided by zero, and an empty one stays empty.
TEST(OllamaEmbedder, VectorsAreNormalisedAndZeroVectorsKept) {
    FakeOllama server;
    server.enqueue("/api/embed", {{"body", {{"embeddings", {{3, 4}, {0, 0}, json::array()}}}}});
    OllamaEmbedder embedder{"embed", OllamaClient(server.baseURL())};
    auto vectors = embedder.embed({"a", "b", "c"});
    EXPECT_EQ(vectors, (std::vector<std::vector<float>>{{0.6f, 0.8f}, {0.0f, 0.0f}, {}}));
}

// Four texts in batches of two need two replies. The second holds one vector for two texts, so the
// call throws and the two good vectors of the first batch are not returned.
TEST(OllamaEmbedder, FailureOfALaterBatchDropsEverything) {
    FakeOllama server;
    server.enqueue("/api/embed", {{"body", {{"embeddings", {{1, 0}, {0, 1}}}}}});
    server.enqueue("/api/embed", {{"body", {{"embeddings", {{1, 0}}}}}});
    OllamaEmbedder embedder{"embed", OllamaClient(server.baseURL())};
    try {
        embedder.embed(texts(4), 2);
        FAIL() << "no error";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "임베딩 응답을 읽지 못했다");
    }
    // Two requests: the short reply is not asked for again.
    EXPECT_EQ(server.requests("/api/embed").size(), 2u);
}

TEST(VectorMath, Normalized) {
    EXPECT_EQ(VectorMath::normalized({3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(VectorMath::normalized({0, 0, 0}), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(VectorMath::normalized({}), std::vector<float>{});
    // A single number keeps its sign: -2 becomes -1.
    EXPECT_EQ(VectorMath::normalized({-2}), std::vector<float>{-1});
}

// 1·4 + 2·5 + 3·6 = 32 in either order; the 100 and 1000 have no partner and do not count.
TEST(VectorMath, DotUsesTheShorterLength) {
    std::vector<float> three{1, 2, 3};
    std::vector<float> five{4, 5, 6, 100, 1000};
    EXPECT_EQ(VectorMath::dot(three, five), 32.0f);
    EXPECT_EQ(VectorMath::dot(five, three), 32.0f);
    EXPECT_EQ(VectorMath::dot({}, five), 0.0f);
    // Each part is about 0.7071, so the sum of squares is 1 up to rounding, hence the tolerance.
    auto unit = VectorMath::normalized({1, 1});
    EXPECT_NEAR(VectorMath::dot(unit, unit), 1.0f, 1e-6f);
}

} // namespace
