/*
 * Checks the points where outside data enters: files offered as a run's outputs, JSON decoded into
 * a transcript line or a document, and model folders listed by the command-line tool. Small
 * helpers turn each outcome into text, either the error's message or a fixed word for success, so
 * accepted and refused inputs can sit in one table of cases. The run test works in process against
 * a temporary data root set through the environment, while the model test starts the tool with its
 * own temporary home. Several cases depend on files laid out beforehand, so that a refusal is
 * about the path's place or kind and not about a missing file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Speech/TranscriptLine.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Run/RunState.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The data root of one test.
class OwnDataRoot {
  public:
    // The environment belongs to the whole process, so this object must exist before the code
    // under test looks up the data root. The last argument makes setenv replace a value that is
    // already set.
    OwnDataRoot() { ::setenv("DRAVIK_HOME", folder.path().c_str(), 1); }
    ~OwnDataRoot() { ::unsetenv("DRAVIK_HOME"); }
    OwnDataRoot(const OwnDataRoot&) = delete;
    OwnDataRoot& operator=(const OwnDataRoot&) = delete;

    // Members are destroyed after the destructor's body, so the variable is unset before this
    // folder object goes away.
    quarntest::TempDir folder;
};

// Returns the message of the QuarnError that addOutput throws, or "listed" when it throws nothing.
// An exception of another type is not caught here and fails the test.
std::string refusal(vel::RunState& state, const fs::path& file) {
    try {
        state.addOutput(file);
    } catch (const quarn::QuarnError& error) {
        return error.what();
    }
    return "listed";
}

TEST(RunOutputs, OnlyPlainFilesInsideTheRunFolderAreListed) {
    OwnDataRoot root;
    quarn::ManualMainQueue queue;
    vel::Scenario scenario;
    scenario.id = "clinic-call";
    scenario.steps.push_back(vel::Step{"듣기", {}});
    vel::RunState state(scenario, queue);

    // Before the run has a folder nothing can be inside it.
    EXPECT_NE(refusal(state, "x.md").find("x.md"), std::string::npos);

    // Saving is what gives the run its folder, so this has to come before the next line
    // dereferences state.folder(). The saved report also becomes the first listed output.
    const fs::path saved = state.save("# 보고", "report.md");
    const fs::path folder = *state.folder().get();
    quarntest::writeFile(folder / "sub/table.csv", "a,b");
    // This file really exists beside the run folder, so "../x" has to be refused for where it lies
    // and not because nothing is there.
    quarntest::writeFile(folder.parent_path() / "x", "outside");
    fs::create_symlink("/etc/passwd", folder / "passwd.txt");
    // This link resolves to the report that save already listed, so adding it succeeds without a
    // second entry. The passwd.txt link also stands inside the folder but leads out of it, which
    // is why it is refused.
    fs::create_symlink(folder / "report.md", folder / "again.md");
    fs::create_directories(folder / "plots");

    struct Case {
        fs::path file;
        bool listed;
    };
    // Relative paths count from the run folder: "sub/table.csv" ends up listed as folder /
    // "sub/table.csv". The run folder itself and a directory within it are refused because they
    // are not plain files.
    const Case cases[] = {
        {"../x", false},        {folder / "../x", false},  {folder / "passwd.txt", false},
        {"/etc/passwd", false}, {folder / "plots", false}, {folder / "missing.md", false},
        {folder, false},        {"sub/table.csv", true},   {folder / "again.md", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.file.string());
        const std::string result = refusal(state, item.file);
        if (item.listed) {
            EXPECT_EQ(result, "listed");
        } else {
            // Only the start of the message is compared, and it has to quote the path as the
            // caller gave it, so "../x" must appear unresolved.
            EXPECT_TRUE(result.starts_with("결과 파일로 올릴 수 없다: " + item.file.string())) << result;
        }
    }
    // A link inside to a file inside lists that file, once.
    EXPECT_EQ(state.outputs().get(), (std::vector<fs::path>{saved, folder / "sub/table.csv"}));
}

// Gives "path: cause" for a field that cannot be decoded, or "decoded". The path comes first so
// that a caller can check which member was blamed without knowing the wording of the cause.
std::string decodingError(const nlohmann::json& json) {
    try {
        (void)json.get<quarn::TranscriptLine>();
    } catch (const quarn::JSONFields::FieldError& error) {
        return error.path() + ": " + error.cause();
    }
    return "decoded";
}

TEST(StrictDecoding, ATranscriptLineNeedsAUUIDAndAWholeChannel) {
    const nlohmann::json good = {{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                                 {"channel", 1},
                                 {"start", 0.5},
                                 {"end", 1.5},
                                 {"text", "네"}};
    EXPECT_EQ(decodingError(good), "decoded");
    auto lower = good;
    // The hexadecimal letters of an id may be in either case.
    lower["id"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    EXPECT_EQ(decodingError(lower), "decoded");

    struct Case {
        const char* key;
        nlohmann::json value;
    };
    // The fourth id starts with a space and drops its last digit, so it still has 36 characters
    // and a check of length alone would let it through. The third ends in G, which is not a
    // hexadecimal digit. The channel 4294967296 is 2 to the power 32 and would become 0 if it were
    // cut to 32 bits.
    const Case cases[] = {
        {"id", "x"},
        {"id", "6F9619FF8B86D011B42D00C04FC964FF"},
        {"id", "6F9619FF-8B86-D011-B42D-00C04FC964FG"},
        {"id", " 6F9619FF-8B86-D011-B42D-00C04FC964F"},
        {"id", 7},
        {"channel", 1.5},
        {"channel", true},
        {"channel", "1"},
        {"channel", 4294967296},
    };
    for (const auto& item : cases) {
        // A fresh copy of the good line with one member replaced, so an error can come from that
        // member alone.
        auto line = good;
        line[item.key] = item.value;
        const std::string error = decodingError(line);
        EXPECT_TRUE(error.starts_with(std::string(item.key) + ": ")) << item.value.dump() << " → " << error;
    }
}

TEST(StrictDecoding, ModelsListShowsOnlyWhatRmRemoves) {
    quarntest::TempDir core;
    auto quarnctl = [&core](const std::vector<std::string>& arguments) {
        return quarntest::runProgram(quarntest::quarnctlPath(), arguments,
                                     {{"QUARNCORE_HOME", core.path().string()}});
    };
    // Each folder gets the same marker file, so only the names can decide what is listed. A name
    // splits at its first "--": "a---b" gives "a" and "-b", shown as a/-b. "solo" has no separator
    // to split at.
    for (const char* name : {"a--b--c", "org--model", "solo", "x--.hidden", "a---b", "bad name--x"})
        quarntest::writeFile(core / "models" / name / ".complete", "{}");

    auto listed = quarnctl({"models", "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.standardError;
    EXPECT_EQ(listed.standardOutput, "a/-b\norg/model\n");

    // The printed names go back to rm unchanged, which shows that the two commands agree on how a
    // name maps to its folder.
    std::istringstream lines(listed.standardOutput);
    for (std::string repo; std::getline(lines, repo);) {
        auto removed = quarnctl({"models", "rm", repo});
        EXPECT_EQ(removed.exitCode, 0) << repo << ": " << removed.standardError;
    }
    EXPECT_EQ(quarnctl({"models", "list"}).standardOutput, "");
    EXPECT_FALSE(fs::exists(core / "models/org--model"));
    EXPECT_FALSE(fs::exists(core / "models/a---b"));
    EXPECT_TRUE(fs::exists(core / "models/a--b--c"));
}

} // namespace

namespace {

// What parsing says of a text, or "parsed".
std::string parseRefusal(std::string_view text, size_t maxDepth = 8) {
    // The default depth of 8 is the limit that the nesting cases below rely on: eight brackets
    // parse and nine are refused.
    try {
        (void)quarn::JSONFields::parseDocument(text, maxDepth);
    } catch (const quarn::JSONFields::FieldError& error) {
        return error.what();
    }
    return "parsed";
}

// A document is read as written, once: a member written twice is refused wherever it stands, since either
// value could be the one meant; a file saved as UTF-16 or holding only a byte order mark is said as what it
// is.
TEST(StrictDecoding, ADocumentIsReadAsWrittenOnce) {
    using namespace std::string_literals;
    // The texts with zero bytes carry the s suffix, since a plain literal would end at its first
    // zero. Positions count from 1: in the line holding two spaces, "a", a colon, a space and a
    // brace, the stray brace is the 8th character. A text that ends too early is reported one past
    // its last character, so six characters give 7.
    const struct {
        std::string text;
        std::string said;
    } cases[] = {
        {R"({"a": 1, "b": [{"c": 2}]})", "parsed"},
        {R"({"a": 1, "a": 1})", "a: 두 번 적혀 있다"},
        {R"({"staff": [{"id": "s1"}, {"hourlyWage": -5, "hourlyWage": 10000}]})",
         "staff[1].hourlyWage: 두 번 적혀 있다"},
        {R"([[{"x": {"y\n": 1, "y\n": 2}}]])", "[0][0].x.y\\n: 두 번 적혀 있다"},
        // Members that differ in their bytes are two members: how keys read is the reader's to judge.
        {"{\"\xEC\x9E\x84\": 1, \"\xE1\x84\x8B\xE1\x85\xB5\xE1\x86\xB7\": 2}", "parsed"},
        {"", "비어 있다"},
        {" \r\n", "비어 있다"},
        {"\xEF\xBB\xBF", "비어 있다"},
        {"\xEF\xBB\xBF\n", "비어 있다"},
        {"\xEF\xBB\xBF{}", "parsed"},
        {"\xEF\xBB\xBF{\n  \"a\": }", "JSON 문법이 틀렸다 (2번째 줄 8번째 글자)"},
        {"\xFF\xFE{\0}\0"s, "UTF-16으로 저장된 파일이다 — UTF-8로 저장하세요"},
        {"\xFE\xFF\0{\0}"s, "UTF-16으로 저장된 파일이다 — UTF-8로 저장하세요"},
        {"{\0\"\0a\0\"\0"s, "UTF-16으로 저장된 파일이다 — UTF-8로 저장하세요"},
        {"\0[\0]"s, "UTF-16으로 저장된 파일이다 — UTF-8로 저장하세요"},
        {R"({"a": )", "JSON이 중간에 끝난다 (1번째 줄 7번째 글자)"},
        {"[1e400]", "숫자가 너무 커서 읽을 수 없다"},
        {"[\"\xFF\"]", "UTF-8이 아닌 바이트가 있다 (1번째 줄 3번째 글자)"},
        {"[[[[[[[[1]]]]]]]]", "parsed"},
        {"[[[[[[[[[1]]]]]]]]]", "8단계보다 깊게 중첩되어 있다"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(parseRefusal(item.text), item.said) << item.text;
    // nlohmann's own parser supplies the expected value. Its objects compare by key, so the
    // different member order does not matter.
    const auto value = quarn::JSONFields::parseDocument(R"({"b": [1, {"c": null}], "a": "x"})", 8);
    EXPECT_EQ(value, nlohmann::json::parse(R"({"a": "x", "b": [1, {"c": null}]})"));
}

} // namespace
