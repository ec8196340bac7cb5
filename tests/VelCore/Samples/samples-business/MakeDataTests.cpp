/*
 * Runs SampleFactory::makeData for its six data generators and checks the files it writes, from
 * raw bytes up to loaded values. Digests pin the exact bytes for one label, and comparing two
 * labels shows which generators use the seed. Unknown names must fail before anything is written.
 * The last test follows the whole path: it writes a set under the samples root, loads it through
 * loadSample, removes one key per file and expects errors that name the damaged record.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "../SamplesTestSupport.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Sha256.h"
#include "VelCore/Run/SampleLoader.h"
#include "VelCore/Samples/AcademyData.h"
#include "VelCore/Samples/AttendanceData.h"
#include "VelCore/Samples/ClinicData.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Samples/ScheduleData.h"
#include "VelCore/Samples/ShopData.h"
#include "VelCore/Samples/WeeklyData.h"

namespace {

using nlohmann::json;
using vel::SampleFactory;

// Returns the digest as hex text so that it can be compared directly with the expected strings.
std::string sha256(const std::string& bytes) {
    quarn::Sha256 hasher;
    hasher.update(bytes);
    return quarn::Sha256::hex(hasher.finish());
}

// Reviewed files of label "test". A change here changes every stored sample set: it needs a new
// GeneratorVersion and a second look at the files.
TEST(MakeData, FilesOfLabelTestAreTheReviewedOnes) {
    // The files go to a temporary folder of this test, so no other test's output can be hashed by
    // mistake.
    quarntest::TempDir folder;
    const std::pair<const char*, const char*> golden[] = {
        {"clinic", "d6c543cd323cd423afe7bd61f650299728764ee5d5f5462eb296caeb39785f48"},
        {"schedule", "6a7eaf2d3521a5b6cb08f35ce33dbd5d5ded9ae8ec5e047a92fc0e62902712a4"},
        {"attendance", "644bcf54e6871c37dbf2f8cb2afd0c41e4379d604f4fa53198a718b20d00b9c2"},
        {"shop", "0b8f86cd76303b3ecc957d020e9739d48f06dfb6542081f4f915f9bb3dc13505"},
        {"academy", "88a60a7f9ede9cfa45e5cc210419ac739fc7f7589ee1d337be8a58ddfcbef908"},
        {"weekly", "cde8a26f58f812b5753caa999bb7850f3613ae738e42c45f2eacae4caa7b72fe"},
    };
    for (const auto& [generator, digest] : golden) {
        const auto items = SampleFactory::makeData(generator, "test", folder.path());
        ASSERT_EQ(items.size(), 1u);
        // One generator yields one item whose id and title are both the generator name and whose
        // file adds ".json". The last two fields are optional and stay empty.
        EXPECT_EQ(items[0], (vel::SampleManifest::Item{generator, generator, std::string(generator) + ".json",
                                                       std::nullopt, std::nullopt}));
        EXPECT_EQ(sha256(quarntest::readFile(folder.path() / items[0].file)), digest) << generator;
        // Empty optional fields must be left out of the manifest JSON altogether; writing them as
        // null would make this comparison fail.
        EXPECT_EQ(json(items[0]), json::parse(R"({"id":")" + std::string(generator) + R"(","title":")" +
                                              generator + R"(","file":")" + generator + R"(.json"})"));
    }
}

TEST(MakeData, TheLabelSeedsTheDrawingGeneratorsOnly) {
    quarntest::TempDir first;
    quarntest::TempDir second;
    for (const char* generator : {"clinic", "schedule", "attendance", "shop", "academy", "weekly"}) {
        SampleFactory::makeData(generator, "set-a", first.path());
        SampleFactory::makeData(generator, "set-b", second.path());
        const std::string file = std::string(generator) + ".json";
        // Whole files are compared as bytes, so a change in spacing or key order counts as a
        // difference just as a changed value does.
        const bool same =
            quarntest::readFile(first.path() / file) == quarntest::readFile(second.path() / file);
        EXPECT_EQ(same, std::string(generator) == "schedule" || std::string(generator) == "weekly")
            << generator;
        // Made again, the same label gives the same bytes.
        const std::string before = quarntest::readFile(first.path() / file);
        // Writing again into the same folder must replace the file; appending to it would change
        // the bytes read back.
        SampleFactory::makeData(generator, "set-a", first.path());
        EXPECT_EQ(quarntest::readFile(first.path() / file), before) << generator;
    }
}

TEST(MakeData, NamesAreComparedExactly) {
    quarntest::TempDir folder;
    // Each entry is close to a real name but differs by case, a space, an extension or content.
    // Trimming or case folding in the lookup would let some of them through.
    for (const char* name : {"Clinic", " clinic", "clinic ", "clinic.json", "", "ledger2"}) {
        try {
            SampleFactory::makeData(name, "test", folder.path());
            ADD_FAILURE() << name;
        } catch (const quarn::QuarnError& error) {
            EXPECT_EQ(error.message, std::string("모르는 데이터 생성기: ") + name);
        }
    }
    // Still empty after six refused calls, so the name is checked before any file is created.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // A folder that is not there is the file system's error.
    EXPECT_THROW(SampleFactory::makeData("weekly", "test", folder.path() / "missing"),
                 std::filesystem::filesystem_error);
}

// The flows read every data file back through the run core's loader; a file missing a key fails whole.
TEST(MakeData, FlowsLoadTheFilesAndRefuseIncompleteOnes) {
    samplestest::DataRoot root;
    // loadSample is given only a set name and a file name, so the folder under the samples root
    // must be called "set" to be found.
    const auto folder = root.samples() / "set";
    std::filesystem::create_directories(folder);
    for (const char* generator : {"clinic", "schedule", "attendance", "shop", "academy", "weekly"})
        SampleFactory::makeData(generator, "set", folder);
    // The label must equal the one passed to makeData above; a fresh generator seeded with it then
    // rebuilds the data that clinic.json was written from.
    vel::SeededRandom rng("set");
    EXPECT_EQ(vel::loadSample<vel::ClinicData>("set", "clinic.json"), vel::ClinicData::generate(rng));
    EXPECT_EQ(vel::loadSample<vel::WeeklyData>("set", "weekly.json"), vel::WeeklyData::sample());
    EXPECT_EQ(vel::loadSample<vel::AttendanceData>("set", "attendance.json").punches.size(), 183u);
    EXPECT_EQ(vel::loadSample<vel::ShopData>("set", "shop.json").days.size(), 92u);
    EXPECT_EQ(vel::loadSample<vel::AcademyData>("set", "academy.json").students.size(), 120u);
    EXPECT_EQ(vel::loadSample<vel::ScheduleData>("set", "schedule.json").appointments.size(), 18u);

    // Each JSON pointer ends in the key to remove. Five lie inside a list record, while "/staff"
    // is a key of the top-level object.
    const std::pair<const char*, const char*> removals[] = {
        {"clinic.json", "/costs/0/other"},      {"schedule.json", "/staff"},
        {"attendance.json", "/punches/5/date"}, {"shop.json", "/days/3/customers"},
        {"academy.json", "/students/8/fee"},    {"weekly.json", "/logs/0/hours"},
    };
    for (const auto& [file, pointer] : removals) {
        json value = json::parse(quarntest::readFile(folder / file));
        const json::json_pointer where(pointer);
        // The pointer is split into container and key: "/costs/0/other" erases "other" from the
        // object at "/costs/0". For "/staff" the parent pointer is empty and means the whole
        // document.
        value[where.parent_pointer()].erase(where.back());
        quarntest::writeFile(folder / file, value.dump());
    }
    // Each names its file and the record.
    const std::pair<std::function<void()>, std::string> loads[] = {
        {[] { vel::loadSample<vel::ClinicData>("set", "clinic.json"); }, "clinic.json: costs[0]"},
        {[] { vel::loadSample<vel::ScheduleData>("set", "schedule.json"); }, "schedule.json: staff"},
        {[] { vel::loadSample<vel::AttendanceData>("set", "attendance.json"); }, "attendance.json: punches[5]"},
        {[] { vel::loadSample<vel::ShopData>("set", "shop.json"); }, "shop.json: days[3]"},
        {[] { vel::loadSample<vel::AcademyData>("set", "academy.json"); }, "academy.json: students[8]"},
        {[] { vel::loadSample<vel::WeeklyData>("set", "weekly.json"); }, "weekly.json: logs[0]"},
    };
    for (const auto& [load, named] : loads) {
        try {
            // Returning normally means that an incomplete file was accepted, which the next line
            // reports as a failure.
            load();
            ADD_FAILURE() << named;
        } catch (const quarn::QuarnError& error) {
            // Joining the folder with "clinic.json: costs[0]" gives the full path followed by the
            // record, which is how the message must begin. The text after it is left open, so
            // details may be reworded.
            EXPECT_TRUE(std::string(error.what()).starts_with((folder / named).string())) << error.what();
        }
    }
}

} // namespace
