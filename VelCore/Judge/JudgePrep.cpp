/*
 * Asks two engines to summarise and label the calls of a sample set, and keeps their answers in a
 * JSON file that is read back strictly. Preparing finds the set's form in the catalog, picks the
 * engines, puts all calls to one engine and then to the next, and saves once at the end. Loading
 * parses that file, turns format errors into messages naming it and checks that it belongs to the
 * requested set. The conversions to and from JSON share their keys, so both directions must change
 * together. The version text is a digest of the set salted with the engine names and the form.
 */
#include "VelCore/Judge/JudgePrep.h"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Ollama/OllamaTextEngine.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/SampleSet.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/ContentDigest.h"
#include "VelCore/Samples/SampleJSON.h"

namespace vel {

namespace {

namespace fields = quarn::JSONFields;

// Labels nest no deeper than a model's answer does; a hostile file cannot recurse past this.
constexpr size_t judgeFileMaxDepth = 64;

// Exactly "YYYY-MM-DDTHH:MM:SSZ": the form saving writes. Fractions and offsets are refused, so a file is
// read back only in the form it was written.
bool isWholeSecondUTC(const std::string& text) {
    // Only the shape is checked: "2026-13-40T99:00:00Z" passes here, and its ranges are left to
    // the date parser the caller runs next.
    if (text.size() != 20) return false;
    for (size_t index = 0; index < text.size(); ++index) {
        const char character = text[index];
        switch (index) {
        case 4:
        case 7:
            if (character != '-') return false;
            break;
        case 10:
            if (character != 'T') return false;
            break;
        case 13:
        case 16:
            if (character != ':') return false;
            break;
        case 19:
            if (character != 'Z') return false;
            break;
        default:
            if (character < '0' || character > '9') return false;
        }
    }
    return true;
}

// A missing key throws from `at`, and a number written as a string, such as "1.5", is refused
// rather than converted.
double judgeNumber(const nlohmann::json& object, const char* key) {
    return fields::at(key, [&] {
        const nlohmann::json& value = object.at(key);
        if (!value.is_number()) throw fields::wrongType("number", value);
        return value.get<double>();
    });
}

std::string judgeCount(size_t value) {
    return std::to_string(value);
}

} // namespace

void to_json(nlohmann::json& json, const JudgeAnswer& answer) {
    nlohmann::json labels = nlohmann::json::object();
    for (const auto& [name, value] : answer.labels)
        labels[name] = value.toJSON();
    json = {{"engine", answer.engine},
            {"engineTitle", answer.engineTitle},
            {"labels", std::move(labels)},
            {"seconds", answer.seconds},
            {"summary", answer.summary}};
}

// Fields are assigned one by one, so a throw part-way leaves `answer` partly filled. Reading
// through get<JudgeAnswer>() avoids exposing that, because the half-filled value is dropped with
// the exception.
void from_json(const nlohmann::json& json, JudgeAnswer& answer) {
    fields::requireObject(json);
    answer.engine = fields::requiredString(json, "engine");
    answer.engineTitle = fields::requiredString(json, "engineTitle");
    answer.labels = fields::at("labels", [&] {
        const nlohmann::json& labels = json.at("labels");
        if (!labels.is_object()) throw fields::wrongType("object", labels);
        std::map<std::string, quarn::JSONValue> values;
        for (const auto& [name, value] : labels.items())
            values[name] = quarn::JSONValue::fromJSON(value);
        return values;
    });
    answer.seconds = judgeNumber(json, "seconds");
    answer.summary = fields::requiredString(json, "summary");
}

void to_json(nlohmann::json& json, const JudgeResults& results) {
    json = {{"answers", results.answers}, {"madeAt", fields::isoDate(results.madeAt)}, {"set", results.set}};
}

void from_json(const nlohmann::json& json, JudgeResults& results) {
    fields::requireObject(json);
    results.answers = fields::at("answers", [&] {
        const nlohmann::json& answers = json.at("answers");
        if (!answers.is_object()) throw fields::wrongType("object", answers);
        std::map<std::string, std::vector<JudgeAnswer>> calls;
        for (const auto& [call, list] : answers.items()) {
            // The scopes nest as the document does: "answers", then the call id, then the list
            // index. The init-capture gives the lambda a plain name for the structured binding,
            // which C++17 does not let a lambda capture directly.
            calls[call] = fields::at(call, [&, &list = list] {
                if (!list.is_array()) throw fields::wrongType("array", list);
                std::vector<JudgeAnswer> entries;
                for (size_t index = 0; index < list.size(); ++index)
                    entries.push_back(fields::at(fields::elementSegment(index),
                                                 [&] { return list[index].get<JudgeAnswer>(); }));
                return entries;
            });
        }
        return calls;
    });
    results.madeAt = fields::at("madeAt", [&] {
        const nlohmann::json& value = json.at("madeAt");
        if (!value.is_string()) throw fields::wrongType("string", value);
        if (!isWholeSecondUTC(value.get<std::string>()))
            throw fields::FieldError("", "초 단위 UTC 시각(2026-01-02T03:04:05Z)이어야 한다");
        return fields::parseISODate(value);
    });
    results.set = fields::requiredString(json, "set");
}

std::filesystem::path JudgePrep::fileURL(std::string_view set) {
    return AppPaths::samples() / AppPaths::safeName(set) / std::string(fileName);
}

void JudgePrep::save(const JudgeResults& results, std::string_view set) {
    const std::filesystem::path file = fileURL(set);
    // JSON has no NaN or infinity, and nlohmann::json dumps them as null, which reading would then
    // refuse as a non-number. The check comes before the folder is created, so a refused save
    // touches nothing on disk.
    for (const auto& [call, answers] : results.answers) {
        for (const auto& answer : answers) {
            if (!std::isfinite(answer.seconds))
                throw quarn::QuarnError(file.string() + ": answers." + call +
                                        ".seconds: 유한한 숫자여야 한다");
        }
    }
    quarn::createFolders(file.parent_path());
    // Encoded whole before anything is written; the file is replaced in one step, so a reader never meets
    // half of it and a failure leaves the earlier answers as they were.
    const std::string text = SampleJSON::manifestText(nlohmann::json(results)) + "\n";
    quarn::writeAtomically(file, text);
}

JudgeResults JudgePrep::load(std::string_view set) {
    const std::filesystem::path file = fileURL(set);
    const auto text = quarn::readRegularFileIfPossible(file, quarn::FileLimit::catalog);
    if (!text) throw quarn::QuarnError(std::string(missingMessage));
    JudgeResults results;
    // Field errors and nlohmann's own exceptions, such as a missing key, both leave as a
    // QuarnError that names the file, so callers handle one type for a malformed document.
    try {
        results = fields::parseDocument(*text, judgeFileMaxDepth).get<JudgeResults>();
    } catch (const fields::FieldError& error) {
        throw quarn::QuarnError(error.inFile(file));
    } catch (const nlohmann::json::exception& error) {
        throw quarn::QuarnError(fields::FieldError("", fields::describe(error)).inFile(file));
    }
    // Ids that differ only in "/" and ":" share the folder: a file made for another set is not this one's.
    if (results.set != set) throw quarn::QuarnError(std::string(missingMessage));
    return results;
}

// The first judging scenario that uses this set decides the form. With none the list is empty, and
// the engines are then asked for a summary alone.
std::vector<quarn::FieldSpec> JudgePrep::fields(const SampleSet& set, const Catalog& catalog) {
    for (const auto& scenario : catalog.scenarios) {
        const auto* config = scenario.config.get<JudgeConfig>();
        if (config && config->sampleSet == set.id) return config->fields;
    }
    return {};
}

std::vector<JudgePrep::Engine> JudgePrep::engines(const EngineHub& hub) {
    Engine careful = hub.engine(EngineRole::careful);
    Engine second = hub.engine(EngineRole::second);
    // When both roles resolve to the same engine and the hub puts Apple first, the main role
    // stands in as the second. The two can still share an id after this; collectAnswers then asks
    // that engine twice and skips the release in between.
    if (careful->label().id == second->label().id && hub.appleFirst()) second = hub.engine(EngineRole::main);
    return {std::move(careful), std::move(second)};
}

// A form of topic and summary yields the properties summary, topic: the fixed summary goes first
// and the form's own is dropped, whatever its type.
quarn::OutputSchema JudgePrep::schema(const std::vector<quarn::FieldSpec>& fields) {
    std::vector<quarn::FieldSpec> all;
    // Sentences, not a short value: numbers alone are no summary.
    all.push_back(quarn::FieldSpec{.name = "summary",
                                   .title = "요약",
                                   .type = quarn::FieldSpec::FieldType::longtext,
                                   .description = std::string("통화 내용 2문장 요약")});
    // The form's own summary field is the same answer; one property of a name.
    for (const auto& field : fields) {
        if (field.name != "summary") all.push_back(field);
    }
    // The summary is shown beside the labels: a blank one is no answer to prepare.
    return quarn::FieldSpec::outputSchema(all, "Result", quarn::FieldSpec::BlankText::refused);
}

// The item lines come from the form alone, without the summary that the schema adds; the opening
// sentence is what asks for that one.
std::string JudgePrep::prompt(const JudgeItem& item, const std::vector<quarn::FieldSpec>& fields) {
    return "다음 통화를 요약하고 항목을 분류하라.\n\n항목:\n" + quarn::FieldSpec::promptLines(fields) +
           "\n\n통화:\n" + item.transcript;
}

JudgeAnswer JudgePrep::answer(const quarn::TextEngine& engine, const JudgeItem& item,
                              const std::vector<quarn::FieldSpec>& fields) {
    const auto request = quarn::TextRequest::fromPrompt(std::string(systemText), prompt(item, fields), {},
                                                        temperature, std::nullopt);
    const auto [value, usage] = engine.generate(request, schema(fields));
    std::map<std::string, quarn::JSONValue> labels;
    // A value that is not an object yields no labels and an empty summary instead of an error.
    if (const auto* object = value.objectPtr()) labels.insert(object->begin(), object->end());
    std::string summary;
    if (auto found = labels.find("summary"); found != labels.end()) {
        summary = found->second.text();
        // The summary has its own field in the answer, so it is taken out of the labels to avoid
        // being stored twice.
        labels.erase(found);
    }
    const auto label = engine.label();
    return JudgeAnswer{.engine = label.id,
                       .engineTitle = label.title,
                       .summary = std::move(summary),
                       .labels = std::move(labels),
                       .seconds = usage.totalSeconds};
}

std::map<std::string, std::vector<JudgeAnswer>>
JudgePrep::collectAnswers(const std::vector<JudgeItem>& items, const std::vector<quarn::FieldSpec>& fields,
                          const std::vector<Engine>& engines, const Progress& progress,
                          const Release& release) {
    std::map<std::string, std::vector<JudgeAnswer>> answers;
    const size_t calls = items.size();
    // With 2 engines and 3 calls the total is 6, and the second engine's first call reports
    // (1*3+0)/6 = 0.5. The minimum of 1 keeps the divisor from being zero.
    const size_t total = std::max<size_t>(calls * engines.size(), 1);
    // Engines form the outer loop so that one finishes all calls before the next begins, which
    // lets its model be released once in between. It also puts each call's answers in engine
    // order. Items with the same id would share one list.
    for (size_t engineIndex = 0; engineIndex < engines.size(); ++engineIndex) {
        const auto& engine = *engines[engineIndex];
        const std::string title = engine.label().title;
        for (size_t index = 0; index < calls; ++index) {
            // Cancellation is looked at before each call. The throw discards the answers gathered
            // so far, since saving happens only after this method returns.
            quarn::CancelToken::current().throwIfCancelled();
            if (progress) {
                progress("판정 " + title + " " + judgeCount(index + 1) + "/" + judgeCount(calls),
                         static_cast<double>(engineIndex * calls + index) / static_cast<double>(total));
            }
            answers[items[index].id].push_back(answer(engine, items[index], fields));
        }
        const bool hasNext = engineIndex + 1 < engines.size();
        // Releasing is skipped when the next engine has the same id, as it would have to load the
        // same model again. The last engine is not released here either.
        if (hasNext && release && engines[engineIndex + 1]->label().id != engine.label().id) release(engine);
    }
    return answers;
}

void JudgePrep::unload(const quarn::TextEngine& engine) {
    // Only an Ollama engine has a model to unload through this client; for other engines the cast
    // gives null and nothing happens.
    const auto* local = dynamic_cast<const quarn::OllamaTextEngine*>(&engine);
    if (!local) return;
    try {
        local->client().unload(local->tag());
    } catch (...) {
        // A model left loaded only costs memory; the next engine is asked anyway.
    }
}

void JudgePrep::prepare(const SampleSet& set, const Catalog& catalog, const EngineHub& hub,
                        const Progress& progress) {
    const auto form = fields(set, catalog);
    const auto chosen = engines(hub);
    // A set without items still goes through: no engine is asked, and a file with empty answers is
    // saved.
    auto answers = collectAnswers(set.items.value_or(std::vector<JudgeItem>{}), form, chosen, progress,
                                  [](const quarn::TextEngine& engine) { unload(engine); });
    // The time is floored to whole seconds because the reader accepts no fractions, so the value
    // made here matches the one a later load returns.
    JudgeResults results{.set = set.id,
                         .madeAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                         .answers = std::move(answers)};
    save(results, set.id);
    // Reported after the save, so a failed write never shows as complete. The calls themselves
    // report progress before they start and therefore stay below 1.0.
    if (progress) progress("완료", 1.0);
}

std::string JudgePrep::version(const SampleSet& set, const Catalog& catalog, std::string_view careful,
                               const std::optional<std::string>& second) {
    // For careful "a" and no second engine the salt starts "a|apple|", followed by the form's
    // canonical JSON. A second engine passed as "apple" gives the same salt as none. Changing the
    // order, the separators or the fallback word changes the salt, and with it the versions of
    // sets that did not change.
    std::string salt(careful);
    salt += "|";
    salt += second.value_or("apple");
    salt += "|";
    salt += SampleJSON::canonicalText(nlohmann::json(fields(set, catalog))).value_or("");
    return contentDigest(set, salt);
}

} // namespace vel
