#include "common/SpoiledScript.h"

#include <fstream>
#include <functional>

#include "common/SourcePaths.h"
#include "common/TempDir.h"

namespace quarntest {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The length is given because the text starts with a NUL; read as a C string it would be empty.
const std::string onlyControls("\x00\x01\x07\x1b\x7f", 5);
// One of each kind of character no reader sees.
const std::string onlyFillers = "\u3164\u3164\u3164\u2060\u00AD\u115F\u1160\uFFA0\u200C\u200D\u200E\u200F"
                                "\u2028\u2029\u180E\u3164\u3164";
const std::string onlyEscapes = "\x1b[2J\x1b[H\x1b[0m\x1b[31m\x1b[0m\x1b]0;t\x07";
constexpr const char* thinkLead = "<think>\n사용자가 묻는 것을 정리한다.\n</think>\n\n";
// Reasoning whose opening tag was in the prompt template.
const std::string bareThinking =
    std::string(reasoningMark) + " 사용자가 묻는 것을 정리한다. 짧게 답하자.\n</think>\n\n";
const std::string replacements = "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD";
constexpr const char* endOfTurn = "<|im_end|>";

std::string loopText() {
    std::string text;
    for (int count = 0; count < 40; ++count)
        text += "네. ";
    return text;
}

// The first half of `text`, never cutting a character in two.
std::string firstHalf(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the cut moves back until it stands on a
    // character's first byte. Three Hangul syllables are 9 bytes: half is 4, inside the second
    // syllable, so the cut moves to 3 and one syllable remains. A single syllable gives an empty
    // string.
    size_t half = text.size() / 2;
    while (half > 0 && (static_cast<unsigned char>(text[half]) & 0xC0) == 0x80)
        --half;
    return text.substr(0, half);
}

// Every string of a JSON value replaced by what `change` makes of it (of any JSON type).
json mapValues(const json& value, const std::function<json(const std::string&)>& change) {
    // The result is JSON rather than a string, which lets wrongTypes put a number where a text
    // was.
    if (value.is_string()) return change(value.get<std::string>());
    if (value.is_array() || value.is_object()) {
        json copy = value;
        // Iterating a JSON object yields its values, so keys stay as they are; the recursion
        // reaches strings at any depth.
        for (auto& element : copy)
            element = mapValues(element, change);
        return copy;
    }
    return value;
}

} // namespace

const char* spoilName(Spoil spoil) {
    switch (spoil) {
    case Spoil::blank:
        return "blank";
    case Spoil::blankFields:
        return "blankFields";
    case Spoil::controls:
        return "controls";
    case Spoil::flood:
        return "flood";
    case Spoil::cut:
        return "cut";
    case Spoil::notJSON:
        return "notJSON";
    case Spoil::fillers:
        return "fillers";
    case Spoil::escapes:
        return "escapes";
    case Spoil::placeholder:
        return "placeholder";
    case Spoil::wrongTypes:
        return "wrongTypes";
    case Spoil::think:
        return "think";
    case Spoil::bom:
        return "bom";
    case Spoil::markdown:
        return "markdown";
    case Spoil::lengthCut:
        return "lengthCut";
    case Spoil::replacement:
        return "replacement";
    case Spoil::turnMarker:
        return "turnMarker";
    case Spoil::runOnTurn:
        return "runOnTurn";
    case Spoil::bareReasoning:
        return "bareReasoning";
    case Spoil::reasoningAndAnswer:
        return "reasoningAndAnswer";
    case Spoil::loop:
        return "loop";
    case Spoil::serverError:
        return "serverError";
    case Spoil::numbers:
        return "numbers";
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return "?";
}

json spoiled(json answer, Spoil spoil) {
    // A reference into the by-value answer: assigning to it changes the copy that is returned, not
    // the caller's entry.
    json& content = answer["content"];
    // Decided before the switch because many cases replace content with a string, after which its
    // original kind could not be told.
    const bool structured = content.is_object() || content.is_array();
    switch (spoil) {
    case Spoil::blank:
        content = " \u3000\n\t ";
        break;
    case Spoil::blankFields:
        if (structured)
            content = mapValues(content, [](const std::string&) { return std::string(" \u3000 "); });
        break;
    case Spoil::controls:
        // The text branch is wrapped in json so that both sides of the conditional have one type.
        // The same holds for the cases below.
        content = structured ? mapValues(content, [](const std::string&) { return onlyControls; })
                             : json(onlyControls);
        break;
    case Spoil::flood:
        // Far past any answer's bound, sent in large pieces.
        content = floodPiece;
        // floodPiece is 7 bytes of UTF-8, so 100000 repeats come to 700000 bytes.
        answer["repeat"] = 100000;
        answer["stream"] = {{"chunk", 8192}};
        break;
    case Spoil::cut:
        // The mark leads each text, so the part that arrives before the connection drops can
        // already carry it.
        content = structured ? mapValues(content, [](const std::string& text) { return cutMark + text; })
                             : json(cutMark + content.get<std::string>());
        answer["cut"] = true;
        break;
    case Spoil::notJSON:
        // A text answer is prose already and stays unchanged.
        if (structured) content = "JSON이 아닌 그냥 글입니다.";
        break;
    case Spoil::fillers:
        content = structured ? mapValues(content, [](const std::string&) { return onlyFillers; })
                             : json(onlyFillers);
        break;
    case Spoil::escapes:
        content = structured ? mapValues(content, [](const std::string&) { return onlyEscapes; })
                             : json(onlyEscapes);
        break;
    case Spoil::placeholder:
        content = structured ? mapValues(content, [](const std::string&) { return std::string("없음"); })
                             : json("null");
        break;
    case Spoil::wrongTypes:
        if (structured)
            content = mapValues(content, [](const std::string& text) { return json(text.size()); });
        break;
    case Spoil::think:
        // A structured answer is dumped to text here, so content becomes a string with the JSON
        // after the think block.
        content = thinkLead + (structured ? content.dump() : content.get<std::string>());
        break;
    case Spoil::bom:
        // In a structured answer the mark goes inside the string values, so the JSON around them
        // still parses.
        content = structured ? mapValues(content, [](const std::string& text) { return "\uFEFF" + text; })
                             : json("\uFEFF" + content.get<std::string>());
        break;
    case Spoil::markdown:
        if (!structured)
            content = content.get<std::string>() + "\n\n" + forgedHeading +
                      "\n\n본문처럼 보이는 줄\n\n---\n\n" + forgedHeading + " 둘\n\n끝";
        break;
    case Spoil::lengthCut:
        // The mark is added before halving and counts towards the length. It is 13 bytes, so it
        // survives whole when the answer has at least 13 bytes of its own; a shorter answer leaves
        // only part of it.
        content = firstHalf(lengthMark + (structured ? content.dump() : content.get<std::string>()));
        answer["final"] = {{"done_reason", "length"}};
        break;
    case Spoil::replacement:
        content = structured ? mapValues(content, [](const std::string&) { return replacements; })
                             : json(replacements);
        break;
    case Spoil::turnMarker:
        content = structured ? mapValues(content, [](const std::string&) { return std::string(endOfTurn); })
                             : json(endOfTurn);
        break;
    case Spoil::runOnTurn:
        // The text after the dumped JSON makes the whole content invalid as a JSON document,
        // though it starts with a complete one.
        content = (structured ? content.dump() : content.get<std::string>()) + endOfTurn +
                  "\n<|im_start|>user\n" + runOnMark + " 다음 질문도 알려 주세요.";
        break;
    case Spoil::bareReasoning:
        // The original answer is dropped entirely, for structured answers too.
        content = bareThinking;
        break;
    case Spoil::reasoningAndAnswer:
        content = bareThinking + (structured ? content.dump() : content.get<std::string>());
        break;
    case Spoil::loop:
        content =
            structured ? mapValues(content, [](const std::string&) { return loopText(); }) : json(loopText());
        break;
    case Spoil::serverError:
        // The content is left as it was; the error is added beside it.
        answer["error"] = serverFailure;
        break;
    case Spoil::numbers:
        if (!structured) content = numbersAnswer;
        break;
    }
    return answer;
}

SpoiledScript::SpoiledScript(const fs::path& data, Spoil spoil)
    : target_(data / "stand-ins" / "ollama-script.json") {
    const fs::path source(sourceDir());
    json script = json::parse(readFile(source / "tests/fixtures/stand-in-answers.json"));
    const json catalog = json::parse(readFile(source / "QuarnAI/Resources/model-catalog.json"));
    json models = json::array();
    for (const auto& model : catalog["models"]) {
        // A catalog model that names no runtime counts as an ollama one; models of other runtimes
        // are left out of the server's list.
        if (model.value("runtime", "ollama") == "ollama") models.push_back(json{{"name", model["id"]}});
    }
    script["models"] = models;
    // Taken after the models are filled in and before any answer is spoiled, so the destructor
    // restores a complete, clean script.
    pristine_ = script.dump(1);
    for (auto& answer : script["answers"])
        answer = spoiled(answer, spoil);
    // Added after the loop so that it is spoiled once, here. Its empty "when" sets no condition.
    script["answers"].push_back(
        spoiled({{"id", "spoiled/any"}, {"when", json::object()}, {"content", "스탠드인"}}, spoil));
    write(script.dump(1));
}

SpoiledScript::~SpoiledScript() {
    write(pristine_);
}

void SpoiledScript::write(const std::string& text) {
    const fs::path temporary = target_.string() + ".tmp";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename. The temporary file lies in the target's folder, so the rename
    // replaces the script in one step and a reader finds either the old text or the new. That
    // folder must already exist.
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, target_);
}

} // namespace quarntest
