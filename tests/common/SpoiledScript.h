#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace quarntest {

// How a row of a test spoils the stand-in model server's answers.
enum class Spoil {
    blank,
    blankFields,
    controls,
    flood,
    cut,
    notJSON,
    fillers,
    escapes,
    placeholder,
    wrongTypes,
    think,
    bom,
    markdown,
    lengthCut,
    replacement,
    turnMarker,
    runOnTurn,
    bareReasoning,
    reasoningAndAnswer,
    loop,
    serverError,
    numbers
};

const char* spoilName(Spoil spoil);

// What the cut and flooded answers carry, for finding them in files.
inline constexpr const char* cutMark = "⟪끊김⟫ ";
inline constexpr const char* floodPiece = "범람 ";
// What an answer cut at the token limit, the turn a model ran on into, and reasoning carry.
inline constexpr const char* lengthMark = "⟪길이⟫ ";
inline constexpr const char* runOnMark = "⟪다음 차례⟫";
inline constexpr const char* reasoningMark = "⟪추론⟫";
// The heading a markdown-spoiled answer carries; a file whose line starts with it gained a section.
inline constexpr const char* forgedHeading = "## 주입된 제목";
// What a text answer of the numbers row says.
inline constexpr const char* numbersAnswer = "28472000";
// What the model server says when its model stops in the middle of an answer.
inline constexpr const char* serverFailure =
    "model runner has unexpectedly stopped, this may be due to resource limitations or an internal error, "
    "check ollama server logs for details";

// One answer entry of the stand-ins' script spoiled as `spoil` says; a text answer and a structured (JSON)
// one are told apart by their content: blank (every answer white space), blankFields (every text of a JSON
// answer white space), controls (texts of control characters only), flood (a text far past any answer's
// bound), cut (texts marked with cutMark, the connection dropped before the end), notJSON (a JSON answer
// becomes prose), fillers (texts of invisible characters only: Hangul fillers, joiners, marks), escapes
// (texts of terminal escape sequences only), placeholder (text answers "null", JSON texts "없음"),
// wrongTypes (every text of a JSON answer a number), think (a think block before every answer), bom (a
// byte order mark before every text), markdown (text answers followed by forgedHeading and a rule). The
// classes a real model sends when its template, length limit or decoding goes wrong: lengthCut (the first
// half of every answer, marked with lengthMark, ended with "done_reason": "length"), replacement (texts of
// U+FFFD only, what a broken decode leaves), turnMarker (texts of "<|im_end|>" only), runOnTurn (every
// answer followed by "<|im_end|>" and a user turn holding runOnMark), bareReasoning (answers of reasoning
// holding reasoningMark up to a bare "</think>" and nothing after), reasoningAndAnswer (the same reasoning
// before every answer), loop (texts of "네. " forty times) and serverError (the answer arrives, then the
// server reports serverFailure instead of ending it). And one class that is sound where a question is
// answered: numbers (text answers an amount alone, numbersAnswer; structured answers stay as they are).
nlohmann::json spoiled(nlohmann::json answer, Spoil spoil);

// The stand-in server's script of a data folder that scripts/stand-ins prepared, written as that script
// writes it but with every answer spoiled and one more answer for whatever no answer fits; the server reads
// it on each start. The unspoiled script is written back when the scope ends.
class SpoiledScript {
  public:
    SpoiledScript(const std::filesystem::path& data, Spoil spoil);
    ~SpoiledScript();
    SpoiledScript(const SpoiledScript&) = delete;
    SpoiledScript& operator=(const SpoiledScript&) = delete;

  private:
    void write(const std::string& text);

    std::filesystem::path target_;
    std::string pristine_;
};

} // namespace quarntest
