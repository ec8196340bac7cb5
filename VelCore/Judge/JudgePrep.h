#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnSupport/JSONValue.h"

namespace vel {

class Catalog;
class EngineHub;
struct JudgeItem;
struct SampleSet;

// One engine's answer for one call of a judging set.
struct JudgeAnswer {
    // The answering engine's label id and title.
    std::string engine{};
    std::string engineTitle{};
    // Empty when the engine gave none.
    std::string summary{};
    // The engine's value of each field, as it gave them; never holds "summary".
    std::map<std::string, quarn::JSONValue> labels{};
    double seconds = 0;

    bool operator==(const JudgeAnswer& other) const = default;
};

// The content of a set's judge.json: per call id, the answers in engine order (A, then B).
struct JudgeResults {
    std::string set{};
    std::chrono::system_clock::time_point madeAt{};
    std::map<std::string, std::vector<JudgeAnswer>> answers{};

    bool operator==(const JudgeResults& other) const = default;
};

void to_json(nlohmann::json& json, const JudgeAnswer& answer);
void from_json(const nlohmann::json& json, JudgeAnswer& answer);
// "madeAt" is read only in the form written: whole seconds in UTC with a trailing "Z".
void to_json(nlohmann::json& json, const JudgeResults& results);
void from_json(const nlohmann::json& json, JudgeResults& results);

// The prepared model answers of a judging set: two engines summarise and label every call ahead of the
// demo, one call at a time, and the answers are saved in the set's folder for the judging run.
struct JudgePrep {
    JudgePrep() = delete;

    using Engine = std::shared_ptr<const quarn::TextEngine>;
    // A message and a fraction from 0 to 1.
    using Progress = std::function<void(const std::string& message, double fraction)>;
    using Release = std::function<void(const quarn::TextEngine& engine)>;

    // The file the answers are written to, inside the set's folder.
    static constexpr std::string_view fileName = "judge.json";
    static constexpr std::string_view missingMessage = "판정 결과가 없다 — 먼저 준비하세요";
    static constexpr std::string_view systemText =
        "너는 병원 전화 기록을 분류하는 직원이다. 통화 내용에 근거해서만 판단한다. 한국어로 답한다.";
    static constexpr double temperature = 0.1;

    // The data folder's samples / set folder / judge.json; the set folder is the id with "/" and ":" as "-".
    static std::filesystem::path fileURL(std::string_view set);
    // Pretty JSON with sorted keys and "/" escaped, replacing any earlier file in one step.
    static void save(const JudgeResults& results, std::string_view set);
    // A missing or unreadable file, or one made for another set id whose folder is the same, fails with
    // missingMessage; a file that does not decode fails with the decoder's error naming the file.
    static JudgeResults load(std::string_view set);

    // The fields of the first judging scenario of the catalog that names the set; none without one.
    static std::vector<quarn::FieldSpec> fields(const SampleSet& set, const Catalog& catalog);
    // Engine A (careful), then B (second; main instead when both roles are one model and the on-device
    // model plays main).
    static std::vector<Engine> engines(const EngineHub& hub);
    // "Result": "summary" first, then the form's fields.
    static quarn::OutputSchema schema(const std::vector<quarn::FieldSpec>& fields);
    static std::string prompt(const JudgeItem& item, const std::vector<quarn::FieldSpec>& fields);
    // One engine call, blocking; an answer that is no object gives empty labels and summary.
    static JudgeAnswer answer(const quarn::TextEngine& engine, const JudgeItem& item,
                              const std::vector<quarn::FieldSpec>& fields);
    // Every call with the first engine, then every call with the next, one call at a time; `release` runs
    // between two engines of different label ids. Cancellation is checked before each call.
    static std::map<std::string, std::vector<JudgeAnswer>>
    collectAnswers(const std::vector<JudgeItem>& items, const std::vector<quarn::FieldSpec>& fields,
                   const std::vector<Engine>& engines, const Progress& progress, const Release& release);
    // Unloads a local engine's model from the model server; anything else is left alone. Never throws.
    static void unload(const quarn::TextEngine& engine);
    // Collects the answers of the set's calls and saves them; reports "완료" at 1.0 once saved.
    static void prepare(const SampleSet& set, const Catalog& catalog, const EngineHub& hub,
                        const Progress& progress);

    // The version prepared answers of `set` carry: the content digest of the set salted with the careful
    // model, "|", the second model ("apple" without one), "|" and the judging form, so that a new model of
    // either or a changed form makes them out of date.
    static std::string version(const SampleSet& set, const Catalog& catalog, std::string_view careful,
                               const std::optional<std::string>& second);
};

} // namespace vel
