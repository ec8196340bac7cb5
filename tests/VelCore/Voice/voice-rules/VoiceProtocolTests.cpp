/*
 * Pins down what passes between the client and its voice worker: request lines, reply lines, the
 * launch command and the WAV files both sides name by path. Requests are built as JSON objects and
 * gain their id when turned into a line; replies go the other way, decoded field by field and then
 * sorted by kind. The WAV tests read the bytes back with two small helpers instead of trusting the
 * writer's own view. Tests that touch the disk work in temporary folders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoiceRequest.h"
#include "VelCore/Voice/VoiceWorker.h"
#include "VoiceTestSupport.h"

namespace {

using nlohmann::json;
using vel::VoiceModel;
using vel::VoiceWorker;
using Kind = VoiceWorker::ReplyLine::Kind;

// The tts request is compared as a whole object, so an extra key would fail as well as a missing
// one: without a reference there is no "ref" or "refText". Given no model, unload names "all".
TEST(VoiceRequests, CarryTheFieldsTheWorkerReads) {
    EXPECT_EQ(vel::VoiceRequest::tts(VoiceModel::qttsSmall, "안녕하세요", "/v/tmp/io/a.wav", true, "ko-KR"),
              (json{{"op", "tts"},
                    {"model", "qttsSmall"},
                    {"text", "안녕하세요"},
                    {"out", "/v/tmp/io/a.wav"},
                    {"stream", true},
                    {"lang", "ko-KR"}}));
    auto cloned = vel::VoiceRequest::tts(VoiceModel::tts, "네", "/o.wav", false, "ko",
                                         vel::VoiceReference{"/voices/staff.wav", "안녕하세요"});
    EXPECT_EQ(cloned["ref"], "/voices/staff.wav");
    EXPECT_EQ(cloned["refText"], "안녕하세요");
    EXPECT_EQ(cloned["stream"], false);
    EXPECT_EQ(vel::VoiceRequest::asr("/a.wav"),
              (json{{"op", "asr"}, {"audio", "/a.wav"}, {"language", "Korean"}}));
    EXPECT_EQ(vel::VoiceRequest::load(VoiceModel::asr), (json{{"op", "load"}, {"model", "asr"}}));
    EXPECT_EQ(vel::VoiceRequest::unload(), (json{{"op", "unload"}, {"model", "all"}}));
    EXPECT_EQ(vel::VoiceRequest::unload(VoiceModel::tts), (json{{"op", "unload"}, {"model", "tts"}}));
    EXPECT_EQ(vel::VoiceRequest::ping(), (json{{"op", "ping"}}));
}

// The request text holds a real line feed on purpose. Since one line is one message, it has to be
// written as a backslash and an n, while the Korean text stays as plain UTF-8 bytes.
TEST(VoiceRequests, ALineIsOneCompactObjectWithItsIdAndRawUTF8) {
    std::string id = VoiceWorker::newRequestID();
    std::string line = vel::VoiceRequest::line(
        vel::VoiceRequest::tts(VoiceModel::qtts, "첫 줄\n둘째 줄", "/o.wav", false, "ko"), id);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // find gives the first line feed; being also the last byte, it is the single one.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "a line feed inside a message would split it";
    EXPECT_NE(line.find("첫 줄\\n둘째 줄"), std::string::npos);
    auto decoded = json::parse(line);
    EXPECT_EQ(decoded["id"], id);
    EXPECT_EQ(decoded["op"], "tts");
    // Text that is not UTF-8 cannot travel as JSON.
    EXPECT_THROW(vel::VoiceRequest::line(vel::VoiceRequest::asr("/a\xff.wav"), id), json::type_error);
}

// The fixed 4 is the UUID version for random ids, and 8, 9, A or B marks the variant. A repeated
// id would leave the set with fewer than 100 entries.
TEST(VoiceRequests, IdsAreFreshUpperCaseUUIDs) {
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string id = VoiceWorker::newRequestID();
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// The whole number 24000 reads as the double 24000.0. The list under "loaded" does not make the
// line fail.
TEST(VoiceReplies, FieldsAreOptionalNullIsAbsentAndNumbersAreDoubles) {
    auto reply = VoiceWorker::Reply::decode(
        R"({"id":"A","done":true,"seconds":1.25,"rate":24000,"elapsed":3,"pid":7,"text":null,"loaded":["asr"]})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, "A");
    EXPECT_EQ(reply->done, true);
    EXPECT_EQ(reply->seconds, 1.25);
    EXPECT_EQ(reply->rate, 24000.0);
    EXPECT_EQ(reply->text, std::nullopt);
    EXPECT_EQ(reply->ready, std::nullopt);
    EXPECT_EQ(VoiceWorker::Reply::decode("{}"), VoiceWorker::Reply{});
    // A failed write carries its system error number.
    EXPECT_EQ(VoiceWorker::Reply::decode(R"({"id":"C","error":"OSError: [Errno 28] No space","errno":28})")
                  ->errorNumber,
              28.0);
    // One field of the wrong type spoils the whole reply, not just that field: the number 28 is
    // accepted above, the string "28" is not.
    EXPECT_FALSE(VoiceWorker::Reply::decode(R"({"id":"C","error":"x","errno":"28"})"));
    // Korean arrives as UTF-8 bytes and as escapes alike.
    EXPECT_EQ(VoiceWorker::Reply::decode(R"({"id":"B","text":"안녕"})")->text, "안녕");
    EXPECT_EQ(VoiceWorker::Reply::decode(R"({"id":"B","text":"\uc548\ub155"})")->text, "안녕");
}

TEST(VoiceReplies, LinesAreClassifiedInTheClientsOrder) {
    struct Row {
        std::string line;
        std::optional<Kind> kind; // nothing: dropped
        // Kept apart from the kind, because a line can answer a request and report an unload at
        // once.
        bool unloaded = false;
    };
    // After ready, a chunk wins over an error in the same line, so the late error there is not a
    // failure. An id that is null or absent leaves a line unrouted even if it holds an error.
    // Strictness covers a leading space, a second object after the first, a raw NUL inside a
    // string and arrays nested a hundred deep; the NUL is appended as a std::string because a
    // plain literal would end there.
    for (const auto& row : std::vector<Row>{
             {R"({"ready":true,"pid":42})", Kind::ready},
             // Ready decides alone, whatever else the line holds.
             {R"({"ready":true,"id":"X","error":"boom","event":"unloaded"})", Kind::ready},
             {R"({"event":"unloaded","model":"tts"})", Kind::unrouted, true},
             {R"({"event":"unloaded","model":"asr","id":"X","done":true})", Kind::result, true},
             {R"({"id":null,"error":"Expecting value"})", Kind::unrouted},
             {R"({"id":"X","chunk":"/o.wav.0.wav"})", Kind::chunk},
             {R"({"id":"X","done":true,"seconds":0,"rate":24000,"elapsed":0.5})", Kind::result},
             {R"({"id":"X","text":""})", Kind::result},
             {R"({"id":"X","error":"RuntimeError: model qtts is not installed"})", Kind::failure},
             {R"({"id":"X","chunk":"/o.wav.1.wav","error":"late"})", Kind::chunk},
             {R"({"ready":false})", Kind::unrouted},
             // Dropped: not an object line, not JSON, or a field of the wrong type.
             {R"( {"id":"X","done":true})", std::nullopt},
             {"Loading weights…", std::nullopt},
             {"{not json", std::nullopt},
             {"{}", Kind::unrouted},
             {R"({"id":7,"done":true})", std::nullopt},
             {R"({"id":"X","ready":1})", std::nullopt},
             {R"({"id":"X","seconds":"1.5"})", std::nullopt},
             {R"({"id":"X","seconds":true})", std::nullopt},
             {R"({"id":"X"} {"id":"Y"})", std::nullopt},
             {std::string(R"({"id":"X","text":"a)") + std::string(1, '\0') + R"("})", std::nullopt},
             {std::string(200, '[') + std::string(200, ']'), std::nullopt},
             {R"({"id":"X","deep":)" + std::string(100, '[') + std::string(100, ']') + "}", std::nullopt},
         }) {
        auto classified = VoiceWorker::classify(row.line);
        if (!row.kind) {
            EXPECT_EQ(classified, std::nullopt) << row.line;
            continue;
        }
        // The optional is dereferenced next, so an absent result has to stop the test here.
        ASSERT_TRUE(classified) << row.line;
        EXPECT_EQ(classified->kind, *row.kind) << row.line;
        EXPECT_EQ(classified->unloaded, row.unloaded) << row.line;
    }
}

// The models are passed with qttsSmall first, but asr comes first in the arguments: the order is
// the models' own, not the caller's. The -I switch runs Python isolated, so it ignores PYTHON
// variables and the user's site packages.
TEST(VoiceWorkerCommand, InstalledModelsInTheirOrderWithTheirFolders) {
    voicetest::VoiceEnvironment environment;
    const auto voice = environment.home() / "voice";
    EXPECT_EQ(VoiceWorker::arguments({VoiceModel::qttsSmall, VoiceModel::asr}),
              (std::vector<std::string>{
                  "-I", (voice / "voice_worker-5.py").string(), "--tts-idle", "90", "--asr",
                  (voice / "models/mlx-community--Qwen3-ASR-1.7B-8bit").string(), "--qttsSmall",
                  (voice / "models/mlx-community--Qwen3-TTS-12Hz-0.6B-Base-8bit").string()}));
    auto variables = VoiceWorker::environment();
    // Two more than the eleven variables the runtime tests expect; the offline switches below are
    // not among those eleven.
    EXPECT_EQ(variables.size(), 13u);
    EXPECT_EQ(variables["HF_HUB_OFFLINE"], "1");
    EXPECT_EQ(variables["TRANSFORMERS_OFFLINE"], "1");
    auto command = VoiceWorker::command({VoiceModel::asr});
    EXPECT_EQ(command.executable, voice / "venv/bin/python");
    EXPECT_EQ(command.arguments, VoiceWorker::arguments({VoiceModel::asr}));
    EXPECT_EQ(VoiceWorker::ioFolder(), voice / "tmp/io");
}

// Reads a little-endian number by starting at its highest byte. The bytes 80 3E 00 00 give 0, 0,
// 0x3E and then 0x3E80, which is 16000. The cast to unsigned char matters: a negative char would
// fill the upper bits with ones. The caller has to keep offset plus bytes inside the data.
uint32_t wavField(const std::string& data, size_t offset, int bytes) {
    uint32_t value = 0;
    for (int index = bytes - 1; index >= 0; --index)
        value = (value << 8) | static_cast<unsigned char>(data[offset + index]);
    return value;
}

// Samples start after the 44-byte header, two bytes each, and an odd last byte is left out. The
// cast brings the sign back: 0x8001 is read as 32769 and becomes -32767.
std::vector<int16_t> wavSamples(const std::string& data) {
    std::vector<int16_t> samples;
    for (size_t offset = 44; offset + 1 < data.size(); offset += 2)
        samples.push_back(static_cast<int16_t>(wavField(data, offset, 2)));
    return samples;
}

TEST(VoiceWAV, AnEmptyFileIsTheFortyFourByteHeader) {
    quarntest::TempDir dir;
    auto file = dir / "empty.wav";
    vel::writeWAV({}, file, 16000.0);
    std::string data = quarntest::readFile(file);
    ASSERT_EQ(data.size(), 44u);
    EXPECT_EQ(data.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own eight leading bytes: 44 - 8 = 36.
    EXPECT_EQ(wavField(data, 4, 4), 36u);
    EXPECT_EQ(data.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(wavField(data, 16, 4), 16u);
    // Format 1 is uncompressed PCM, and the next field is the channel count.
    EXPECT_EQ(wavField(data, 20, 2), 1u);
    EXPECT_EQ(wavField(data, 22, 2), 1u);
    EXPECT_EQ(wavField(data, 24, 4), 16000u);
    // Bytes per second: 16000 frames of one channel at two bytes.
    EXPECT_EQ(wavField(data, 28, 4), 32000u);
    EXPECT_EQ(wavField(data, 32, 2), 2u);
    EXPECT_EQ(wavField(data, 34, 2), 16u);
    EXPECT_EQ(data.substr(36, 4), "data");
    EXPECT_EQ(wavField(data, 40, 4), 0u);
}

// The scale is 32767 on both sides, so -32768 never appears. 0.5 gives 16383.5 and is cut towards
// zero to 16383, as -0.5 is to -16383; rounding would give another number. 0.99999 gives about
// 32766.67 and ends at 32766. NaN comes out as full positive level.
TEST(VoiceWAV, SamplesAreClippedScaledAndTruncated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    std::string data = vel::wavData(std::vector<float>{1.5F, 1.0F, 0.5F, -0.5F, -1.0F, -2.0F, nan, infinity,
                                                       -infinity, 0.0F, -0.0F, 0.99999F},
                                    22050.7);
    EXPECT_EQ(wavSamples(data), (std::vector<int16_t>{32767, 32767, 16383, -16383, -32767, -32767, 32767,
                                                      32767, -32767, 0, 0, 32766}));
    EXPECT_EQ(wavField(data, 4, 4), 36u + 24u);
    EXPECT_EQ(wavField(data, 40, 4), 24u);
    EXPECT_EQ(wavField(data, 24, 4), 22050u);
    // Worked out from the truncated rate, 22050 * 2; the rate as passed would give 44101.
    EXPECT_EQ(wavField(data, 28, 4), 44100u);
}

// 0.5 would be cut to zero, and 4294967296 is 2^32, one more than the header's 32-bit rate field
// can hold.
TEST(VoiceWAV, RatesWithoutAWholeHertzValueAreRefused) {
    for (double rate :
         {0.0, 0.5, -16000.0, std::nan(""), std::numeric_limits<double>::infinity(), 4294967296.0})
        EXPECT_THROW(vel::wavData({}, rate), quarn::QuarnError) << rate;
}

TEST(VoiceWAV, AWriteReplacesTheFileAndAFailedOneThrowsTheFileSystemsError) {
    quarntest::TempDir dir;
    auto file = dir / "a.wav";
    quarntest::writeFile(file, std::string(1000, 'x'));
    vel::writeWAV(std::vector<float>{0.5F}, file, 16000.0);
    // 44 header bytes and one two-byte sample; nothing of the thousand old bytes is left.
    EXPECT_EQ(std::filesystem::file_size(file), 46u);
    EXPECT_THROW(vel::writeWAV(std::vector<float>{0.5F}, dir / "missing/a.wav", 16000.0),
                 std::filesystem::filesystem_error);
    // The failed write neither created the missing folder nor left a scratch file beside the good
    // one.
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(dir.path()), {}),
              std::vector<std::filesystem::path>{file});
}

// Covers a file that exists, the same one already gone, and a path whose folder is missing.
// Callers can clean up without first checking how far the work got.
TEST(VoiceScratch, RemovingIgnoresEveryError) {
    quarntest::TempDir dir;
    auto file = dir / "chain.wav";
    quarntest::writeFile(file, "x");
    vel::removeItemIfPresent(file);
    EXPECT_FALSE(std::filesystem::exists(file));
    vel::removeItemIfPresent(file);
    vel::removeItemIfPresent(dir / "missing/deeper.wav");
    // A folder that is not empty stays; nothing is thrown.
    quarntest::writeFile(dir / "full/inside", "x");
    vel::removeItemIfPresent(dir / "full");
    EXPECT_TRUE(std::filesystem::exists(dir / "full/inside"));
}

} // namespace
