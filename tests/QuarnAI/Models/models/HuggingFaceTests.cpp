/*
 * Covers the hub client from the outside in: building addresses, parsing listings, checking
 * repository names, and reading chat templates and model configurations. Most tests feed literal
 * JSON or text to a static function and need no server. The last two start a FakeHub and bind
 * HuggingFace::baseOverride to its address, so files() goes through a real request. Unusable input
 * mostly shows as an empty optional, while a listing that cannot be had throws QuarnError.
 */
#include <gtest/gtest.h>

#include <limits>

#include "FakeHub.h"
#include "QuarnAI/Models/HuggingFace.h"
#include "QuarnSupport/QuarnError.h"

namespace {

using namespace quarn;
using HuggingFace::RepoFile;

// Without a binding the public address is used. The slash at the end of the bound base must not be
// doubled when the path is added.
TEST(HuggingFaceAddresses, UseTheBoundBaseAndEncodeEachSegment) {
    EXPECT_EQ(HuggingFace::base(), "https://huggingface.co");
    EXPECT_EQ(HuggingFace::fileURL("org/model", "config.json"),
              "https://huggingface.co/org/model/resolve/main/config.json");
    auto scope = HuggingFace::baseOverride.bind("http://127.0.0.1:9/hub/");
    EXPECT_EQ(HuggingFace::treeURL("org/model"), "http://127.0.0.1:9/hub/api/models/org/model/tree/main");
    EXPECT_EQ(HuggingFace::listingURL("org/model"),
              "http://127.0.0.1:9/hub/api/models/org/model/tree/main?recursive=true");
    // Slashes between segments stay, while characters inside a segment are escaped: the space
    // becomes %20, # becomes %23 and ? becomes %3F. Left alone, # and ? would end the path of the
    // URL.
    EXPECT_EQ(HuggingFace::fileURL("org/model", "sub dir/a#b?.json"),
              "http://127.0.0.1:9/hub/org/model/resolve/main/sub%20dir/a%23b%3F.json");
    // Letters outside ASCII are escaped byte by byte in UTF-8, so each Hangul syllable gives three
    // escapes. A percent sign in a name becomes %25 and is not taken for an escape.
    EXPECT_EQ(HuggingFace::fileURL("모델/한국어", "x%y"),
              "http://127.0.0.1:9/hub/%EB%AA%A8%EB%8D%B8/%ED%95%9C%EA%B5%AD%EC%96%B4/resolve/main/x%25y");
}

// A bad entry is skipped without spoiling the rest. Dropped here are the directory, the entries
// without a size or a type, the path that is a number and the negative size.
TEST(HuggingFaceListing, ParsesFilesSizesAndDigests) {
    std::string digest(64, 'a');
    auto files = HuggingFace::parseTree(R"([
        {"type": "directory", "path": "sub", "size": 0},
        {"type": "file", "path": "nosize.bin"},
        {"path": "notype.bin", "size": 3},
        {"type": "file", "path": "weights.bin", "size": 134, "lfs": {"oid": ")" +
                                        digest + R"(", "size": 100}},
        {"type": "file", "path": "config.json", "size": 42.9},
        {"type": "file", "path": "lfs-no-size.bin", "size": 7, "lfs": {"oid": 5}},
        {"type": "file", "path": 12, "size": 3},
        {"type": "file", "path": "negative.bin", "size": -1}
    ])");
    ASSERT_TRUE(files);
    // The size inside lfs wins over the outer one, so weights.bin has 100 and not 134. A fraction
    // is cut off, 42.9 to 42. Where lfs has no size the outer 7 stands, and an oid that is not a
    // string gives no digest.
    EXPECT_EQ(*files, (std::vector<RepoFile>{{"weights.bin", 100, digest},
                                             {"config.json", 42, std::nullopt},
                                             {"lfs-no-size.bin", 7, std::nullopt}}));
}

// An empty list is a valid listing, but an object, broken JSON, or a list holding numbers or
// further lists is none.
TEST(HuggingFaceListing, RefusesWhatIsNotAListOfObjects) {
    struct Case {
        std::string body;
        bool parses;
    };
    for (const auto& [body, parses] : std::vector<Case>{{"[]", true},
                                                        {R"({"error": "Repository not found"})", false},
                                                        {"not json", false},
                                                        {"[1, 2]", false},
                                                        {"[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]", false},
                                                        {"", false}}) {
        EXPECT_EQ(HuggingFace::parseTree(body).has_value(), parses) << body;
    }
    // An empty listing is a present value without entries, unlike the empty optional of a failed
    // parse.
    EXPECT_TRUE(HuggingFace::parseTree("[]")->empty());
}

// One segment starting with a dot hides the file, whether it is a folder or the file itself. A dot
// further inside, as in a.b/c.json, does not, and an empty path is kept. The order of the input is
// preserved.
TEST(HuggingFaceListing, HidesFilesWithADotSegment) {
    std::vector<RepoFile> files{{".gitattributes", 1, {}},   {"sub/.hidden/x.bin", 1, {}},
                                {"tokenizer.json", 1, {}},   {"a.b/c.json", 1, {}},
                                {".cache/x", 1, {}},         {"", 1, {}},
                                {"dir/file.name.ext", 1, {}}};
    std::vector<std::string> kept;
    for (const auto& file : HuggingFace::visibleFiles(files))
        kept.push_back(file.path);
    EXPECT_EQ(kept, (std::vector<std::string>{"tokenizer.json", "a.b/c.json", "", "dir/file.name.ext"}));
}

// Exactly two parts are needed, neither empty nor made of dots alone such as "." or "..". Dots,
// hyphens and underscores within a name are fine, as are Hangul letters; spaces, colons,
// backslashes and bytes that are not UTF-8 are refused.
TEST(HuggingFaceRepos, AcceptsOwnerAndNameOfLettersAndDigitsOfAnyScript) {
    struct Case {
        std::string repo;
        bool valid;
    };
    // The length 5 keeps the zero byte in the string. Built from the literal alone it would stop
    // at "a/b", which is valid.
    for (const auto& [repo, valid] : std::vector<Case>{{"a/b", true},
                                                       {"mlx-community/Qwen3.5-9B_4bit", true},
                                                       {"모델/한국어", true},
                                                       {"a", false},
                                                       {"a/b/c", false},
                                                       {"/b", false},
                                                       {"a/", false},
                                                       {"./b", false},
                                                       {"a/..", false},
                                                       {"a/b c", false},
                                                       {"a/b:c", false},
                                                       {"a/b\\c", false},
                                                       {std::string("a/b\0c", 5), false},
                                                       {"a/\xff", false},
                                                       {"", false}}) {
        EXPECT_EQ(HuggingFace::isValidRepo(repo), valid) << repo;
    }
}

TEST(HuggingFaceTemplates, ReadsTheChatTemplate) {
    EXPECT_EQ(HuggingFace::chatTemplate(R"({"chat_template": "{{ messages }}"})"), "{{ messages }}");
    // In a list of templates the one named "default" wins, even when it stands second.
    EXPECT_EQ(
        HuggingFace::chatTemplate(
            R"({"chat_template": [{"name": "tool_use", "template": "T"}, {"name": "default", "template": "D"}]})"),
        "D");
    // Without a "default" entry the list's only template is used.
    EXPECT_EQ(HuggingFace::chatTemplate(R"({"chat_template": [{"name": "rag", "template": "R"}]})"), "R");
    // A default template that is not a string gives nothing, just like an empty list, a missing
    // key or broken JSON.
    EXPECT_EQ(HuggingFace::chatTemplate(R"({"chat_template": [{"name": "default", "template": 3}]})"),
              std::nullopt);
    EXPECT_EQ(HuggingFace::chatTemplate(R"({"chat_template": []})"), std::nullopt);
    EXPECT_EQ(HuggingFace::chatTemplate(R"({"other": 1})"), std::nullopt);
    EXPECT_EQ(HuggingFace::chatTemplate("[]"), std::nullopt);
    EXPECT_EQ(HuggingFace::chatTemplate("{"), std::nullopt);
}

// Missing values are derived from others. The head size is hidden_size divided by the heads, 4096
// / 16 = 256, and without a separate count the key-value heads equal the 16 attention heads. The
// global values fall back to the same numbers.
TEST(HuggingFaceShape, ReadsTheAttentionGeometry) {
    auto shape = HuggingFace::modelShape(
        R"({"num_hidden_layers": 2, "num_attention_heads": 16, "hidden_size": 4096, "max_position_embeddings": 32768})");
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->contextLength, 32768);
    EXPECT_EQ(shape->cachingLayers, (std::vector<bool>{true, true}));
    EXPECT_EQ(shape->headDim, 256);
    EXPECT_EQ(shape->kvHeads, 16);
    EXPECT_EQ(shape->globalKVHeads, 16);
    EXPECT_EQ(shape->globalHeadDim, 256);
    EXPECT_EQ(shape->slidingWindow, std::nullopt);

    // The nested text_config takes precedence, so there is 1 layer and not 99. The head_dim is a
    // string and is ignored, and with no hidden size to divide, 128 is used.
    auto inner = HuggingFace::modelShape(
        R"({"num_hidden_layers": 99, "text_config": {"num_hidden_layers": 1, "num_key_value_heads": 2, "head_dim": "x"}})");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->cachingLayers.size(), 1u);
    EXPECT_EQ(inner->kvHeads, 2);
    EXPECT_EQ(inner->headDim, 128);

    // A layer count must be a positive number that fits the integer type: zero, a string and 1e300
    // give no shape at all.
    EXPECT_EQ(HuggingFace::modelShape(R"({"num_hidden_layers": 0})"), std::nullopt);
    EXPECT_EQ(HuggingFace::modelShape(R"({"num_hidden_layers": "4"})"), std::nullopt);
    EXPECT_EQ(HuggingFace::modelShape(R"({"num_hidden_layers": 1e300})"), std::nullopt);
    EXPECT_EQ(HuggingFace::modelShape("[]"), std::nullopt);
}

// In cachingLayers, true stands for a layer with full attention and false for one with a sliding
// window. Layers that keep no such cache have no entry, so the vector can be shorter than the
// layer count.
TEST(HuggingFaceShape, LayerKindsComeFromTheListIntervalOrSharing) {
    // With 8 layers and every fourth one full, 8 / 4 = 2 layers are counted.
    auto interval = HuggingFace::modelShape(R"({"num_hidden_layers": 8, "full_attention_interval": 4})");
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->cachingLayers, (std::vector<bool>{true, true}));

    // The linear_attention layer is left out, and local_attention counts as sliding, so four types
    // give three entries.
    auto listed = HuggingFace::modelShape(
        R"({"num_hidden_layers": 4, "layer_types": ["sliding_attention", "full_attention", "linear_attention", "local_attention"]})");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->cachingLayers, (std::vector<bool>{false, true, false}));

    // One type for three layers does not cover the model, so the list is ignored and all layers
    // count as full.
    auto short_list =
        HuggingFace::modelShape(R"({"num_hidden_layers": 3, "layer_types": ["sliding_attention"]})");
    ASSERT_TRUE(short_list);
    EXPECT_EQ(short_list->cachingLayers, (std::vector<bool>{true, true, true}));

    // Shared layers need no cache of their own: 30 - 10 = 20.
    auto shared = HuggingFace::modelShape(R"({"num_hidden_layers": 30, "num_kv_shared_layers": 10})");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->cachingLayers.size(), 20u);

    // More shared layers than layers gives an empty vector, not a negative count.
    auto allShared = HuggingFace::modelShape(R"({"num_hidden_layers": 3, "num_kv_shared_layers": 5})");
    ASSERT_TRUE(allShared);
    EXPECT_TRUE(allShared->cachingLayers.empty());
}

TEST(HuggingFaceShape, EstimatesTheCacheAndSaturates) {
    HuggingFace::ModelShape shape;
    shape.cachingLayers = {true, false};
    shape.kvHeads = 8;
    shape.headDim = 128;
    shape.globalKVHeads = 4;
    shape.globalHeadDim = 256;
    shape.slidingWindow = 1024;
    // The full layer takes 2 * 4 * 256 * 65536 * 2 = 268435456. The sliding layer stops at its
    // window of 1024 and takes 2 * 8 * 128 * 1024 * 2 = 4194304; together that is 272629760. The
    // leading 2 stands for keys and values.
    EXPECT_EQ(shape.kvCacheBytes(65536, 2), 272'629'760);

    // Without a window the sliding layer is charged for the full length as well, here 10.
    shape.slidingWindow.reset();
    EXPECT_EQ(shape.kvCacheBytes(10, 1), 2 * 4 * 256 * 10 + 2 * 8 * 128 * 10);
    EXPECT_EQ(HuggingFace::ModelShape{}.kvCacheBytes(65536, 2), 0);

    // The product would overflow int64_t, so the result must stay at the largest value and not
    // wrap round to a small or negative one.
    shape.globalKVHeads = std::numeric_limits<int64_t>::max() / 2;
    EXPECT_EQ(shape.kvCacheBytes(65536, 2), std::numeric_limits<int64_t>::max());
    shape.globalKVHeads = std::numeric_limits<int64_t>::min() / 2;
    // Both layers now use the negative global count, so no positive term enters the sum and it
    // stops at the smallest value.
    shape.cachingLayers = {true, true};
    EXPECT_EQ(shape.kvCacheBytes(65536, 2), std::numeric_limits<int64_t>::min());
}

// Several markers can occur in one template, and the earlier rule decides: the minimax marker
// beats the gemma4 pair, and <arg_key> beats [TOOL_CALLS]. The gemma4 rule needs both of its
// markers, so <|tool_call> alone matches nothing.
TEST(HuggingFaceToolParser, FollowsTheRuleOrder) {
    struct Case {
        std::string text;
        std::optional<std::string> parser;
    };
    // The qwen3_coder rule accepts a real line break as well as a backslash followed by n, as
    // found in template source. A bare <tool_call> is not enough for json_tools, which also needs
    // tool_call.name.
    for (const auto& [text, parser] : std::vector<Case>{
             {"<minimax:tool_call> <|tool_call> <tool_call|>", "minimax_m2"},
             {"<|tool_call> x <tool_call|> <start_function_call>", "gemma4"},
             {"<|tool_call> only", std::nullopt},
             {"<|tool_call> <start_function_call>", "function_gemma"},
             {"<longcat_tool_call>", "longcat"},
             {"<arg_key> [TOOL_CALLS]", "glm47"},
             {"<|tool_list_start|>", "pythonic"},
             {"<|tool_call_start|>", "pythonic"},
             {"<tool_call>\\n<function=x>", "qwen3_coder"},
             {"<tool_call>\n<function=x>", "qwen3_coder"},
             {"<|tool_calls_section_begin|>", "kimi_k2"},
             {"[TOOL_CALLS] <tool_call> tool_call.name", "mistral"},
             {"<tool_call>{{ tool_call.name }}", "json_tools"},
             {"<tool_call> plain", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(HuggingFace::toolParser(text), parser) << text;
    }
}

TEST(HuggingFaceFiles, ListsARepositoryOnTheHub) {
    fakehub::FakeHub hub;
    hub.addRepo("org/model", {{"README.md", "hello", false}, {"weights.bin", "0123456789", true}});
    // Declared after the hub, so the binding is released before the server it points to goes away.
    auto scope = HuggingFace::baseOverride.bind(hub.baseURL());
    auto files = HuggingFace::files("org/model");
    // Only the file added with true has a digest, the SHA-256 of its contents; the other has just
    // its size.
    EXPECT_EQ(files, (std::vector<RepoFile>{{"README.md", 5, std::nullopt},
                                            {"weights.bin", 10, fakehub::FakeHub::sha256("0123456789")}}));
    EXPECT_EQ(hub.listingRequests("org/model"), 1u);
}

// A refused request, an unknown repository and a successful answer that is not a listing all end
// in the same error, which names the repository.
TEST(HuggingFaceFiles, RefusedOrMissingRepositoriesAreNotFound) {
    fakehub::FakeHub hub;
    hub.setListing("org/private", 401, R"({"error": "Invalid username or password."})");
    hub.setListing("org/odd", 200, R"({"error": "not a listing"})");
    hub.setListing("org/empty", 200, "[]");
    auto scope = HuggingFace::baseOverride.bind(hub.baseURL());
    for (std::string repo : {"org/private", "org/missing", "org/odd"}) {
        try {
            HuggingFace::files(repo);
            // Reached only if files() did not throw. The failure is not fatal, so the remaining
            // repositories are still tried.
            ADD_FAILURE() << repo << " was listed";
        } catch (const QuarnError& error) {
            EXPECT_EQ(error, QuarnError("Hugging Face에서 " + repo + "를 찾지 못했다"));
        }
    }
    // An empty repository was found, so it gives an empty list and no error.
    EXPECT_TRUE(HuggingFace::files("org/empty").empty());
}

} // namespace
