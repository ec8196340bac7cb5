// The stand-in model server's answer script (tests/fixtures/stand-in-answers.json): answers chosen by what
// a request carries, streamed in pieces, the generic answer for anything else, bigram embeddings, and the
// checks that name a broken script's file and entry.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Image/ImageCodec.h"
#include "QuarnAI/Ollama/OllamaClient.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path answersFile = fs::path(QUARN_SOURCE_DIR) / "tests" / "fixtures" / "stand-in-answers.json";
// The model chat() asks for. answerScript() lists it, so the server knows the name.
constexpr const char* model = "qwen3.5:9b";

// Parses the fixture anew on each call and replaces its "models", so the tests decide which names
// the server offers, whatever the file lists. The caller owns the copy and may change it before
// starting a server.
json answerScript() {
    std::ifstream in(answersFile);
    json script = json::parse(in);
    script["models"] = json::array({{{"name", model}}, {{"name", "qwen3-embedding:0.6b"}}});
    return script;
}

// The answer script's entry with this id.
json entry(const std::string& id) {
    const json script = answerScript();
    for (const auto& answer : script["answers"]) {
        if (answer.value("id", "") == id) return answer;
    }
    // Reported here with the id, because the empty object returned next has no "content": a caller
    // that reads it as text would get only a type error from the JSON library.
    ADD_FAILURE() << "no answer " << id;
    return json::object();
}

// A reply's text in the order it was streamed, one element for each reply line, so that a test can
// check both the joined text and the places where it was cut.
struct Streamed {
    std::vector<std::string> pieces;
    std::string text() const {
        std::string joined;
        for (const auto& piece : pieces)
            joined += piece;
        return joined;
    }
};

// POST /api/chat with the body the product's client sends, the streamed pieces collected.
Streamed chat(const fakeollama::FakeOllama& server, const quarn::TextRequest& request,
              const std::optional<quarn::OutputSchema>& schema = std::nullopt) {
    httplib::Client client("127.0.0.1", server.port());
    auto reply = client.Post("/api/chat", quarn::OllamaClient::encode(model, request, schema, true, 8192),
                             "application/json");
    Streamed streamed;
    // A failed connection leaves reply empty, so it is tested before the status is read. The
    // caller gets no pieces, and the test is already marked as failed.
    if (!reply || reply->status != 200) {
        ADD_FAILURE() << "no answer from the stand-in";
        return streamed;
    }
    // Post has returned the whole body by now. The pieces are told apart by line, one JSON object
    // each, not by the time they arrived.
    std::istringstream lines(reply->body);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        auto object = json::parse(line);
        // The closing line is marked done and is not collected, so it does not count as a piece in
        // the checks of piece length.
        if (object.value("done", false)) break;
        streamed.pieces.push_back(object["message"]["content"].get<std::string>());
    }
    return streamed;
}

// A system text and one user message, the two parts that the script's "system" and "user"
// conditions look at. No tools are offered unless the caller adds them.
quarn::TextRequest request(std::string system, std::string user) {
    quarn::TextRequest made;
    made.system = std::move(system);
    made.messages.push_back(quarn::ChatMessage::user(std::move(user)));
    return made;
}

// A flat schema with one text property for each name. The names are what the script's "fields"
// condition goes by.
quarn::OutputSchema schemaOf(const std::vector<std::string>& names) {
    std::vector<quarn::OutputSchema::Property> properties;
    for (const auto& name : names)
        properties.emplace_back(name, quarn::OutputSchema::text());
    return quarn::OutputSchema::object("Result", std::move(properties));
}

// Counts code points by leaving out UTF-8 continuation bytes, which have the bits 10 at the top.
// "원a" is EC 9B 90 61: 9B and 90 are left out, which gives 2. A combining mark counts on its own.
size_t characters(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

TEST(AnswerScript, ChoosesTheAnswerByTheSystemMarkerAndTheUserText) {
    fakeollama::FakeOllama server(answerScript());
    auto streamed =
        chat(server, request("너는 가게 글을 다듬는 편집자다.",
                             "손님에게 보내는 공지답게 고친다. 내용과 숫자는 바꾸지 않는다.\n\n---\n"
                             "원두값이 올라서 다음달 1일부터 아메리카노 4000원에서 4300원 됩니다"));
    EXPECT_EQ(streamed.text(), entry("writing/polite/price")["content"].get<std::string>());
    // Streamed in pieces of the script's chunk, never splitting a character.
    ASSERT_GT(streamed.pieces.size(), 2u);
    // The last piece takes what is left and may be shorter, so it is not checked: 30 characters
    // would come as 12, 12 and 6. Adding 1 to index avoids subtracting from an unsigned size.
    for (size_t index = 0; index + 1 < streamed.pieces.size(); ++index)
        EXPECT_EQ(characters(streamed.pieces[index]), 12u) << streamed.pieces[index];
    // The server notes a request that falls through to the generic answer, so an empty list shows
    // that a scripted entry was used.
    EXPECT_TRUE(server.notes().empty());
}

TEST(AnswerScript, AStructuredRequestGetsTheAnswerOfItsFieldsOrTheGenericValueOfItsShape) {
    fakeollama::FakeOllama server(answerScript());
    // Field names the script knows, at any depth of the schema.
    auto known = chat(server, request("리뷰 답글을 쓴다.", "리뷰별 답글:\n유자 에이드 단맛"),
                      schemaOf({"reply", "topic", "sentiment"}));
    // Compared as JSON values, so spacing and the order of keys in the streamed text do not
    // matter.
    EXPECT_EQ(json::parse(known.text()), entry("reviews/yuja")["content"]);
    EXPECT_TRUE(server.notes().empty());

    // A schema the script does not know: a value of its shape, and a note naming the request.
    std::vector<quarn::OutputSchema::Property> row{{"amount", quarn::OutputSchema::integer()},
                                                   {"kind", quarn::OutputSchema::choice({"카드", "현금"})}};
    auto unknown =
        chat(server, request("영수증을 읽는다.", "영수증"),
             quarn::OutputSchema::object(
                 "Receipt", {{"shop", quarn::OutputSchema::text()},
                             {"rows", quarn::OutputSchema::array(quarn::OutputSchema::object("Row", row))}}));
    // The generic value follows the schema: a text gets the stock phrase, a list one item, an
    // integer 0 and a choice its first option, here 카드 and not 현금.
    EXPECT_EQ(json::parse(unknown.text()),
              json::parse(R"({"shop": "스탠드인 답", "rows": [{"amount": 0, "kind": "카드"}]})"));
    ASSERT_EQ(server.notes().size(), 1u);
    // The field names are listed depth first: rows is followed at once by its own amount and kind,
    // and shop comes last although the schema names it first.
    EXPECT_EQ(server.notes()[0],
              "no scripted answer for model \"" + std::string(model) +
                  "\", fields rows,amount,kind,shop, system \"영수증을 읽는다.\": generic answer");
}

TEST(AnswerScript, APlainRequestNoAnswerFitsGetsTheGenericTextAndIsLogged) {
    fakeollama::FakeOllama server(answerScript());
    auto streamed = chat(server, request("너는 시인이다.", "가을에 대한 시를 써 줘."));
    EXPECT_EQ(streamed.text(), "스탠드인 모델의 기본 답입니다. 이 요청에 맞는 대본이 없습니다.");
    ASSERT_EQ(server.notes().size(), 1u);
    // Only the part that quotes the system text is looked for; the full wording of a note is fixed
    // by the test above.
    EXPECT_NE(server.notes()[0].find("system \"너는 시인이다.\""), std::string::npos);
}

TEST(AnswerScript, AModelConditionTakesOnlyThatModel) {
    json script = answerScript();
    // The second entry has no "when" and so fits any request. The entry with the model condition
    // has to stand before it, or the larger model would get the general answer too.
    script["answers"] = json::array(
        {{{"when", {{"model", "qwen3.5:27b"}}}, {"content", "큰 모델"}}, {{"content", "다른 모델"}}});
    script["models"].push_back({{"name", "qwen3.5:27b"}});
    fakeollama::FakeOllama server(script);
    EXPECT_EQ(chat(server, request("s", "u")).text(), "다른 모델");
    // chat() is tied to one model and to streaming, so this request is sent by hand. With
    // streaming off the body is a single JSON object and can be parsed whole.
    httplib::Client client("127.0.0.1", server.port());
    auto reply = client.Post("/api/chat",
                             quarn::OllamaClient::encode("qwen3.5:27b", request("s", "u"), {}, false, 8192),
                             "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(reply->body)["message"]["content"], "큰 모델");
}

// The cosine of the angle between two vectors: for (3, 4) and (4, 3) it is 24 / sqrt(25 * 25) =
// 0.96. Both must have the same length, since the size of a alone bounds the loop, and neither may
// be all zeros, which would give 0 / 0.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0, aa = 0, bb = 0;
    for (size_t index = 0; index < a.size(); ++index) {
        dot += a[index] * b[index];
        aa += a[index] * a[index];
        bb += b[index] * b[index];
    }
    return dot / std::sqrt(aa * bb);
}

TEST(AnswerScript, BigramEmbeddingsOfNearTextsAreCloseAndOfUnrelatedTextsAreNot) {
    fakeollama::FakeOllama server(answerScript());
    quarn::OllamaClient client(server.baseURL());
    // The first text is the measure for the others: the second lacks only its question mark, the
    // third is shortened by a word and the fourth is about something else.
    auto vectors = client.embed("qwen3-embedding:0.6b", {"아파서 결석하면 보강 수업을 받을 수 있나요?",
                                                         "아파서 결석하면 보강 수업을 받을 수 있나요",
                                                         "아파서 결석하면 보강을 받을 수 있나요?",
                                                         "셔틀버스는 오후 네 시에 학원 앞에서 출발합니다."});
    ASSERT_EQ(vectors.size(), 4u);
    // 256 bigram places and the axis every text shares.
    EXPECT_EQ(vectors[0].size(), 257u);
    // Punctuation does not count; one word less moves the text a little; another topic is far, though not
    // orthogonal, as with a real model.
    EXPECT_NEAR(cosine(vectors[0], vectors[1]), 1.0, 1e-6);
    EXPECT_GT(cosine(vectors[0], vectors[2]), 0.8);
    EXPECT_LT(cosine(vectors[0], vectors[3]), 0.3);
    // The same text, the same vector.
    EXPECT_EQ(client.embed("qwen3-embedding:0.6b", {"아파서 결석하면 보강 수업을 받을 수 있나요?"})[0],
              vectors[0]);
}

// The assistant's question first gets tool calls, then, with the results sent back, the answer; a request
// that offers no tools (a replayed skill) gets the answer at once.
TEST(AnswerScript, ToolAnswersCallFirstAndAnswerAfterTheResults) {
    fakeollama::FakeOllama server(answerScript());
    const std::string system = "너는 rarir 치과의 회계 비서다. 오늘은 2026-10-01이고";
    const std::string question = "9월 카드 매출이 통장에 제대로 들어왔는지 확인해 줘";
    quarn::TextRequest first = request(system, question);
    first.tools.push_back({"summary", "합계", quarn::OutputSchema::object("SummaryArgs", {})});
    httplib::Client client("127.0.0.1", server.port());
    auto reply = client.Post("/api/chat", quarn::OllamaClient::encode(model, first, std::nullopt, true, 8192),
                             "application/json");
    ASSERT_TRUE(reply);
    // chat() collects message content only and would lose the tool calls, so the raw body is
    // searched.
    EXPECT_NE(reply->body.find("\"compare_card_sales\""), std::string::npos) << reply->body;

    // The second round repeats the first request, tool included, and adds a message with the tool
    // role. That message is what moves the script on from the call to the answer.
    quarn::TextRequest second = first;
    quarn::ChatMessage result;
    result.role = quarn::ChatMessage::Role::tool;
    // An empty result is enough, because the answer's text comes from the script and not from what
    // the tool returned.
    result.content = "{}";
    result.toolName = "compare_card_sales";
    second.messages.push_back(result);
    const std::string answer = entry("agent/card-sales/answer")["content"].get<std::string>();
    EXPECT_EQ(chat(server, second).text(), answer);
    // No tools are offered here, so the answer comes in one round. The question sits inside a
    // longer user text and is still recognised.
    EXPECT_EQ(chat(server, request(system, "질문: " + question + "\n\n도구 결과")).text(), answer);
}

// Every structured answer holds the fields it is chosen by, and a rewrite of a catalog text keeps that
// text's numbers and makes up none.
TEST(AnswerScript, AnswersSatisfyWhatTheyAreChosenBy) {
    std::vector<std::string> samples;
    std::ifstream catalogFile(fs::path(QUARN_SOURCE_DIR) / "catalog" / "scenarios" / "cafe.json");
    for (const auto& scenario : json::parse(catalogFile)) {
        // The rewrites checked below start from this scenario's samples, so the others are passed
        // over.
        if (scenario["id"] != "cafe-writing") continue;
        for (const auto& sample : scenario["config"]["samples"])
            samples.push_back(sample["text"].get<std::string>());
    }
    // Without samples the lookup of each rewrite would fail further down; stopping here shows the
    // real cause.
    ASSERT_FALSE(samples.empty());
    // A digit and the digits and commas after it make one number. Numbers are compared as text, so
    // "4,300" and "4300" are different, and so are "1," and "1".
    std::regex number("[0-9][0-9,]*");
    auto numbersOf = [&](const std::string& text) {
        // A set, since a rewrite may repeat a number or change the order.
        std::set<std::string> found;
        for (std::sregex_iterator match(text.begin(), text.end(), number), end; match != end; ++match)
            found.insert(match->str());
        return found;
    };
    const json script = answerScript();
    for (const auto& answer : script["answers"]) {
        SCOPED_TRACE(answer.value("id", "?"));
        // value() returns a copy, which the const reference keeps alive for this pass of the loop.
        // An entry without "when" gives an empty object and skips the field check.
        const json& when = answer.value("when", json::object());
        if (when.contains("fields")) {
            ASSERT_TRUE(answer["content"].is_object());
            // A field may stand at any depth, as the schema's fields do (items of a list, say).
            std::function<bool(const json&, const std::string&)> holds = [&](const json& value,
                                                                             const std::string& name) {
                // Looks at the object's own keys first, then goes down into its values. In
                // {"items": [{"topic": "맛"}]} the search passes the object and the list and finds
                // topic in the inner object. Texts and numbers end it. The lambda calls itself
                // through holds, which it captures by reference.
                if (value.is_object() && value.contains(name)) return true;
                if (value.is_object() || value.is_array()) {
                    for (const auto& inner : value)
                        if (holds(inner, name)) return true;
                }
                return false;
            };
            for (const auto& name : when["fields"])
                EXPECT_TRUE(holds(answer["content"], name.get<std::string>())) << name;
        }
        // Only rewrites are compared with the catalog. Their "user" condition is read without a
        // default below, so an entry under this prefix has to have one.
        if (!answer.value("id", "").starts_with("writing/")) continue;
        // The user text is the instruction, a rule line, then the catalog text after "---".
        std::string marker = when["user"].get<std::string>();
        // The separator is five bytes long, so cut + 5 is the first byte after it. A marker
        // without a separator is used whole.
        if (auto cut = marker.find("\n---\n"); cut != std::string::npos) marker = marker.substr(cut + 5);
        // The marker may be just a part of the sample, so it is searched for inside each text; the
        // first sample that holds it is taken.
        auto sample = std::find_if(samples.begin(), samples.end(), [&](const std::string& text) {
            return text.find(marker) != std::string::npos;
        });
        // Has to stop the test here, because the end iterator must not be dereferenced below.
        ASSERT_NE(sample, samples.end()) << marker;
        // A sample with 1, 4000 and 4300 allows those three in the rewrite; a 4500 would fail.
        auto given = numbersOf(*sample);
        for (const auto& used : numbersOf(answer["content"].get<std::string>()))
            EXPECT_TRUE(given.contains(used)) << used << " is not in " << *sample;
    }
}

// A grey picture of 100 × 200 with a block of each colour given at rows [top, bottom) and the middle
// columns [35, 65).
quarn::Image pictureWith(std::vector<std::tuple<uint32_t, int, int>> blocks, int width = 100) {
    quarn::Image picture = *quarn::Image::filled(width, 200, 0xffb4b4b4);
    for (auto [colour, top, bottom] : blocks) {
        for (int y = top; y < bottom; ++y) {
            for (int x = 35; x < 65; ++x) {
                uint8_t* pixel = picture.pixel(x, y);
                // The colours are written as 0xRRGGBBAA: 0xfac81eff gives the bytes fa, c8 and 1e.
                // The lowest byte is not read, as the pixel is made opaque in any case.
                pixel[0] = colour >> 24 & 0xff;
                pixel[1] = colour >> 16 & 0xff;
                pixel[2] = colour >> 8 & 0xff;
                pixel[3] = 0xff;
            }
        }
    }
    return picture;
}

// Same red, green and blue as "#FAC81E" in yellowAtTop; the two have to change together. Orange
// differs from it by 80 in green, 200 against 120, which is beyond the tolerance of 48.
constexpr uint32_t yellow = 0xfac81eff;
constexpr uint32_t orange = 0xff7814ff;
// The region is left, top, right, bottom as fractions. In a picture of 100 × 200 it covers columns
// 25 to 75 and rows 0 to 100, which is 5000 pixels, so a share of 0.05 needs 250 of them.
constexpr const char* yellowAtTop = R"({"colour": "#FAC81E", "tolerance": 48, "region": [0.25, 0, 0.75, 0.5],
                                        "minShare": 0.05})";
// Covers columns 25 to 75 and rows 60 to 140 of the same picture, 4000 pixels, of which 200 must
// be orange.
constexpr const char* orangeInTheMiddle = R"({"colour": "#FF7814", "tolerance": 48,
                                              "region": [0.25, 0.3, 0.75, 0.7], "minShare": 0.05})";

// One row of the picture test. The picture is a function, so that it is drawn and encoded when its
// case runs and not when the cases are registered.
struct LookCase {
    // Becomes part of the test's name, so it has to be unique in the suite and made of letters and
    // digits.
    const char* name;
    // JSON for "imageHas": a single look, or a list whose looks must all be found.
    std::string looks;
    // The picture's bytes, or nothing for a request without one.
    std::function<std::optional<std::string>()> picture;
    // Sent in place of the picture's base64 text when given.
    const char* rawImage;
    // Whether the answer that depends on the look is expected.
    bool shown;
};

// GoogleTest finds this through the type's namespace and prints the name in its reports, not the
// bytes of the struct.
void PrintTo(const LookCase& look, std::ostream* os) {
    *os << look.name;
}

class PictureLook : public testing::TestWithParam<LookCase> {};

// An answer with "imageHas" is chosen by what the request's picture shows; a request without a picture,
// or with one that does not decode, gets the next answer and leaves the server serving.
TEST_P(PictureLook, ChoosesTheAnswerByWhatThePictureShows) {
    json script = answerScript();
    // Both entries fit the user text and the one with the look stands first, so the plain answer
    // comes back just when the look is not found.
    script["answers"] = json::array(
        {{{"id", "look"},
          {"when", {{"user", "사진 속 사람을 보라"}, {"imageHas", json::parse(GetParam().looks)}}},
          {"content", "보인다"}},
         {{"id", "plain"}, {"when", {{"user", "사진 속 사람을 보라"}}}, {"content", "안 보인다"}}});
    fakeollama::FakeOllama server(script);
    std::vector<std::string> images;
    if (auto bytes = GetParam().picture()) images.push_back(*bytes);
    auto made = quarn::TextRequest::fromPrompt("s", "사진 속 사람을 보라", images, 0.1, std::nullopt);
    // Parsed back into JSON so that the picture's text can be replaced: the client is given raw
    // bytes and encodes them itself, so text that is not base64 has to be put in afterwards.
    json body = json::parse(quarn::OllamaClient::encode(model, made, {}, false, 8192));
    if (GetParam().rawImage) body["messages"].back()["images"] = json::array({GetParam().rawImage});
    httplib::Client client("127.0.0.1", server.port());
    auto reply = client.Post("/api/chat", body.dump(), "application/json");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    EXPECT_EQ(json::parse(reply->body)["message"]["content"], GetParam().shown ? "보인다" : "안 보인다");
    EXPECT_TRUE(client.Get("/api/version"));
}

std::string both(const char* first, const char* second) {
    return std::string("[") + first + ", " + second + "]";
}

// The blocks are 30 pixels wide, so their rows decide the share. The last case asks for the
// picture's own grey, which fills all of it; only the width of 16'385 keeps that look from being
// found.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureLook,
    testing::Values(
        LookCase{"ColourInThePNGsRegion", yellowAtTop,
                 [] {
                     // 20 rows make 600 pixels, 12 % of the region's 5000 and well above the 5 %
                     // asked for.
                     return quarn::ImageCodec::encodePNG(pictureWith({{yellow, 20, 40}}));
                 },
                 nullptr, true},
        LookCase{"ColourInTheJPEGsRegion", yellowAtTop,
                 [] {
                     // JPEG coding shifts colours a little, which the tolerance has to take up.
                     return quarn::ImageCodec::encodeJPEG(pictureWith({{yellow, 20, 40}}), 0.85);
                 },
                 nullptr, true},
        LookCase{"ColourOutsideTheRegion", yellowAtTop,
                 [] {
                     // The region ends at row 100, so a block from row 150 adds nothing to its
                     // share.
                     return quarn::ImageCodec::encodePNG(pictureWith({{yellow, 150, 170}}));
                 },
                 nullptr, false},
        LookCase{"ColourAbsent", yellowAtTop,
                 [] {
                     // The block is in the right place but orange, too far from the yellow in its
                     // green part.
                     return quarn::ImageCodec::encodePNG(pictureWith({{orange, 20, 40}}));
                 },
                 nullptr, false},
        LookCase{"TooFewPixelsOfTheColour", yellowAtTop,
                 [] {
                     // Two rows make 60 pixels, 1.2 % of the region: the right colour in the right
                     // place, but below the share.
                     return quarn::ImageCodec::encodePNG(pictureWith({{yellow, 20, 22}}));
                 },
                 nullptr, false},
        LookCase{"EveryLookOfAList", both(yellowAtTop, orangeInTheMiddle),
                 [] {
                     // Each colour lies in its own region: yellow fills 600 of 5000 pixels, orange
                     // 1200 of 4000.
                     return quarn::ImageCodec::encodeJPEG(pictureWith({{yellow, 20, 40}, {orange, 80, 120}}),
                                                          0.85);
                 },
                 nullptr, true},
        LookCase{"OnlyOneLookOfAList", both(yellowAtTop, orangeInTheMiddle),
                 [] {
                     // The orange look is met and the yellow one is not, so the list as a whole
                     // fails.
                     return quarn::ImageCodec::encodeJPEG(pictureWith({{orange, 80, 120}}), 0.85);
                 },
                 nullptr, false},
        LookCase{"NoPicture", yellowAtTop, [] { return std::optional<std::string>(); }, nullptr, false},
        LookCase{"NotBase64", yellowAtTop, [] { return std::optional<std::string>(); },
                 "%%이건 사진이 아니다%%", false},
        LookCase{"TruncatedJPEG", yellowAtTop,
                 [] {
                     // The first half still begins like a JPEG, so the failure comes while
                     // decoding and not from an unknown format.
                     auto bytes = quarn::ImageCodec::encodeJPEG(pictureWith({{yellow, 20, 40}}), 0.85);
                     return std::optional<std::string>(bytes->substr(0, bytes->size() / 2));
                 },
                 nullptr, false},
        LookCase{"NeitherPNGNorJPEG", yellowAtTop, [] { return std::optional<std::string>("GIF89a....."); },
                 nullptr, false},
        LookCase{"WiderThanTheLimit", R"({"colour": "#B4B4B4", "minShare": 0.5})",
                 [] { return quarn::ImageCodec::encodePNG(pictureWith({}, 16'385)); }, nullptr, false}),
    [](const testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

// One broken script and the message it must give. problem is only the part after the file's name,
// since the file lies in a temporary folder whose path changes.
struct BrokenCase {
    const char* name;
    const char* script;
    const char* problem;
};

void PrintTo(const BrokenCase& broken, std::ostream* os) {
    *os << broken.name;
}

class BrokenScript : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenScript, IsRefusedNamingTheFileAndTheEntry) {
    quarntest::TempDir dir;
    auto file = dir / "answers.json";
    quarntest::writeFile(file, GetParam().script);
    auto checked =
        quarntest::runProgram(quarntest::builtTool("fake-ollama"), {"--check", "--script", file.string()});
    EXPECT_EQ(checked.exitCode, 2);
    // Compared whole, so the tool has to name one problem and print nothing else.
    EXPECT_EQ(checked.standardError, "fake-ollama: " + file.string() + ": " + GetParam().problem + "\n");
    // The server refuses it the same way instead of serving without it.
    auto served =
        quarntest::runProgram(quarntest::builtTool("fake-ollama"), {"serve", "--script", file.string()},
                              {{"OLLAMA_HOST", "127.0.0.1:1"}});
    // The exit code also shows that serve ended by itself: it reads the script before it takes
    // requests.
    EXPECT_EQ(served.exitCode, 2);
    EXPECT_EQ(served.standardError, checked.standardError);
}

// A message gives the path to the wrong value. Entries count from 0, so the second is answers[1],
// followed by its id in brackets if it has one. A look is numbered, as in imageHas[0], only where
// the script gave a list.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenScript,
    testing::Values(
        BrokenCase{"NoContent", R"({"answers": [{"content": "a"}, {"id": "b", "when": {}}]})",
                   "answers[1] (b): no \"content\" (the answer's text, or its JSON value)"},
        BrokenCase{"FieldsNotAList",
                   R"({"answers": [{"id": "x", "when": {"fields": "name"}, "content": {}}]})",
                   "answers[0] (x).when.fields: expected a list of field names"},
        BrokenCase{
            "UnknownCondition", R"({"answers": [{"when": {"schema": "Receipt"}, "content": "a"}]})",
            "answers[0].when.schema: unknown condition (model, system, user, fields, tools, afterTool, "
            "imageHas)"},
        BrokenCase{"LookWithoutColour", R"({"answers": [{"id": "x", "when": {"imageHas": {"tolerance": 3}},
                                                         "content": "a"}]})",
                   "answers[0] (x).when.imageHas: no \"colour\""},
        BrokenCase{"LookColourNotHex",
                   R"({"answers": [{"when": {"imageHas": [{"colour": "yellow"}]}, "content": "a"}]})",
                   "answers[0].when.imageHas[0].colour: expected \"#RRGGBB\""},
        BrokenCase{
            "LookRegionReversed",
            R"({"answers": [{"when": {"imageHas": {"colour": "#FFFFFF", "region": [0.5, 0, 0.2, 1]}},
                                    "content": "a"}]})",
            "answers[0].when.imageHas.region: expected [left, top, right, bottom], fractions from 0 to "
            "1, left < right, top < bottom"},
        BrokenCase{
            "LookShareOverOne",
            R"({"answers": [{"when": {"imageHas": {"colour": "#FFFFFF", "minShare": 2}}, "content": "a"}]})",
            "answers[0].when.imageHas.minShare: expected a number above 0 and at most 1"},
        BrokenCase{"NoLooks", R"({"answers": [{"when": {"imageHas": []}, "content": "a"}]})",
                   "answers[0].when.imageHas: expected a look or a list of looks"},
        BrokenCase{"ToolCallsWithoutName",
                   R"({"answers": [{"content": "", "toolCalls": [{"arguments": {}}]}]})",
                   "answers[0].toolCalls[0].name: expected a non-empty text"},
        BrokenCase{"AfterToolNotABoolean", R"({"answers": [{"when": {"afterTool": "yes"}, "content": "a"}]})",
                   "answers[0].when.afterTool: expected true or false"},
        BrokenCase{"EmptyMarker", R"({"answers": [{"when": {"system": ""}, "content": "a"}]})",
                   "answers[0].when.system: expected a non-empty text"},
        BrokenCase{"BadChunk", R"({"stream": {"chunk": 0}})",
                   "stream.chunk: expected a whole number from 1 to 1000000"},
        BrokenCase{"BadEmbedding", R"({"embedding": "words"})", "embedding: expected \"hash\" or \"bigram\""},
        BrokenCase{"BadSharedAxis", R"({"embeddingShared": -1})",
                   "embeddingShared: expected a number from 0 to 100"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST(BrokenScriptText, ThatIsNotJSONNamesTheFile) {
    quarntest::TempDir dir;
    auto file = dir / "answers.json";
    // Cut off inside the list, so parsing fails before any entry can be checked.
    quarntest::writeFile(file, "{\"answers\": [");
    auto checked =
        quarntest::runProgram(quarntest::builtTool("fake-ollama"), {"--check", "--script", file.string()});
    EXPECT_EQ(checked.exitCode, 2);
    // Only the start is compared, up to the opening bracket, so the wording of the parser's detail
    // after it may change.
    EXPECT_TRUE(checked.standardError.starts_with("fake-ollama: " + file.string() + ": not JSON ("))
        << checked.standardError;
}

// Checks the fixture as it lies on disk, without the model list that answerScript() puts in, so a
// mistake in the file itself is named here.
TEST(BrokenScriptText, TheStandInsOwnScriptPasses) {
    auto checked = quarntest::runProgram(quarntest::builtTool("fake-ollama"),
                                         {"--check", "--script", answersFile.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.standardError;
}

} // namespace
