/*
 * Checks the functions that turn plain values such as flags, byte counts, memory sizes and
 * resource statuses into the structs and texts that the preparation sheet, resource rows, voice
 * tools and storage page display. Each test calls such a function directly and compares the
 * result, with no widget, session or event loop involved. Many go through a table of cases, and
 * the values often sit right at a limit, so that moving a limit by one byte or changing the
 * rounding fails a test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Dravik/Model/Prepare/PrepareSheetLook.h"
#include "Dravik/Model/Prepare/ResourceRowLook.h"
#include "Dravik/Model/Pages/StorageLook.h"
#include "Dravik/Model/Pages/VoiceToolLines.h"
#include "PrepareTestSupport.h"

using dravik::PrepareSheetLook;
using vel::ResourceID;
using vel::ResourceStatus;
using Close = PrepareSheetLook::Close;
using List = PrepareSheetLook::List;
using Action = PrepareSheetLook::Action;

TEST(PrepareSheetLookTest, SixRowsOfTheTable) {
    struct Case {
        bool started, busy, itemsEmpty;
        bool summary;
        List list;
        bool allReady;
        Close close;
        Action action;
    };
    // All eight combinations of the three flags. Before the start the sheet shows the summary and
    // the items not ready; afterwards it lists every requirement. Being busy decides first and
    // gives stop and continueInBackground. Otherwise an empty item list leaves no action and makes
    // close the default, and remaining items give start, or retry after a start. The all-ready
    // notice needs an empty list and no start, so {false, true, true} shows it and {true, true,
    // true} does not.
    const Case cases[] = {
        {false, false, false, true, List::itemsNotReady, false, Close::close, Action::start},
        {false, false, true, true, List::itemsNotReady, true, Close::closeDefault, Action::none},
        {false, true, false, true, List::itemsNotReady, false, Close::continueInBackground, Action::stop},
        {false, true, true, true, List::itemsNotReady, true, Close::continueInBackground, Action::stop},
        {true, true, false, false, List::everyRequirement, false, Close::continueInBackground, Action::stop},
        {true, true, true, false, List::everyRequirement, false, Close::continueInBackground, Action::stop},
        {true, false, false, false, List::everyRequirement, false, Close::close, Action::retry},
        {true, false, true, false, List::everyRequirement, false, Close::closeDefault, Action::none},
    };
    for (const auto& c : cases) {
        // The last argument says whether the disk is short. It stays false for the whole table,
        // which is why no row may show the warning.
        PrepareSheetLook look = dravik::prepareSheetLook(c.started, c.busy, c.itemsEmpty, false);
        // Adds the three flags to a failure message, since the checks below would not tell which
        // row they belong to.
        SCOPED_TRACE(testing::Message() << c.started << c.busy << c.itemsEmpty);
        EXPECT_EQ(look.showsSummary, c.summary);
        EXPECT_EQ(look.list, c.list);
        EXPECT_EQ(look.showsAllReady, c.allReady);
        EXPECT_EQ(look.showsBusy, c.busy);
        EXPECT_EQ(look.close, c.close);
        EXPECT_EQ(look.action, c.action);
        EXPECT_FALSE(look.showsDiskWarning);
    }
}

// Retry is disabled along with start, because both begin work that needs the space. Stop stays
// enabled, or a running preparation could not be ended once the disk fills up, and the warning
// remains visible beside it.
TEST(PrepareSheetLookTest, ShortOfDiskDisablesOnlyTheStart) {
    auto start = dravik::prepareSheetLook(false, false, false, true);
    EXPECT_EQ(start.action, Action::start);
    EXPECT_FALSE(start.actionEnabled);
    EXPECT_TRUE(start.showsDiskWarning);
    auto retry = dravik::prepareSheetLook(true, false, false, true);
    EXPECT_FALSE(retry.actionEnabled);
    auto stop = dravik::prepareSheetLook(true, true, false, true);
    EXPECT_TRUE(stop.actionEnabled);
    EXPECT_TRUE(stop.showsDiskWarning);
}

TEST(PrepareSheetLookTest, DiskRule) {
    vel::PreparePreview preview;
    preview.items.push_back({ResourceID::ollama(), "x", 1});
    preview.totalBytes = 1'000'000'000;
    // For 1,000,000,000 bytes the limit lies a tenth higher: 1,100,000,000 free is just enough and
    // one byte less is short. Zero free is not reported as short although 1 is, so zero does not
    // count as a measured full disk.
    for (auto [free, shortOfDisk] :
         {std::pair<int64_t, bool>{1'100'000'000, false}, {1'099'999'999, true}, {0, false}, {1, true}}) {
        preview.freeBytes = free;
        EXPECT_EQ(dravik::isShortOfDisk(preview), shortOfDisk) << free;
    }
}

TEST(PrepareSheetLookTest, Titles) {
    using preptest::scenario;
    // One scenario lends its own title to the sheet. Any other number, zero included, gives a
    // count.
    EXPECT_EQ(dravik::prepareSheetTitle({scenario("a", "예약 전화")}), "예약 전화 준비");
    EXPECT_EQ(dravik::prepareSheetTitle({scenario("a", "x"), scenario("b", "y")}), "시나리오 2개 준비");
    EXPECT_EQ(dravik::prepareSheetTitle({}), "시나리오 0개 준비");
}

TEST(PrepareSheetLookTest, PendingLanguagesAreNeedsAppTranslationsInCodeOrder) {
    // Three of the five must drop out: "vi" has no status at all, "fr" is missing and does not
    // wait for the app, and the voice waits for the app but is not a translation.
    std::vector<ResourceID> ids = {ResourceID::translation("ja"), ResourceID::translation("en"),
                                   ResourceID::translation("vi"), ResourceID::translation("fr"),
                                   ResourceID::voice("ko-KR")};
    std::map<ResourceID, ResourceStatus> statuses = {
        {ResourceID::translation("ja"), ResourceStatus::needsApp("일본어 번역 언어 받기(앱 화면에서)")},
        {ResourceID::translation("en"), ResourceStatus::needsApp("영어 번역 언어 받기(앱 화면에서)")},
        {ResourceID::translation("fr"), ResourceStatus::missing()},
        {ResourceID::voice("ko-KR"), ResourceStatus::needsApp("x")},
    };
    auto codes = dravik::pendingLanguages(ids, statuses);
    // Sorted by language code, so "en" comes before "ja" although "ja" was passed first. The text
    // below keeps that order.
    EXPECT_EQ(codes, (std::vector<std::string>{"en", "ja"}));
    EXPECT_EQ(dravik::pendingLanguagesText(codes), "번역 언어 받기: 영어, 일본어");
}

TEST(PrepareSheetLookTest, ListedResourcesOnceInResourceOrder) {
    using vel::Requirement;
    // Model "b" is required twice, with different flags, and must be listed once. The input begins
    // with the judge, which ends up last: the order is that of the resource ids, ollama,
    // translation, models and judge, with "a" before "b" among the models.
    auto listed = dravik::listedResources({
        {Requirement{ResourceID::judge("s"), false}, Requirement{ResourceID::model("b"), true},
         Requirement{ResourceID::ollama(), false}},
        {Requirement{ResourceID::model("a"), false}, Requirement{ResourceID::model("b"), false},
         Requirement{ResourceID::translation("en"), false}},
    });
    EXPECT_EQ(listed, (std::vector<ResourceID>{ResourceID::ollama(), ResourceID::translation("en"),
                                               ResourceID::model("a"), ResourceID::model("b"),
                                               ResourceID::judge("s")}));
}

TEST(ResourceRowLookTest, EachStatus) {
    // Agrees to open any settings, so a row without a settings link lacks it because of its
    // resource or status. Even the needsUser case gets none here, as the resource is a model.
    auto always = [](const std::string&) { return true; };
    auto model = ResourceID::model("gemma3:4b");
    struct Case {
        ResourceStatus status;
        std::optional<std::string> symbol;
        dravik::SystemColor tint;
        std::optional<std::string> line;
    };
    using dravik::SystemColor;
    // The percentage is cut, not rounded: 0.426 reads 42%, and at 0 the number is left out. A row
    // at work has no symbol because it shows progress instead. Missing and plain ready have no
    // status line, but ready through a substitute says so.
    const Case cases[] = {
        {ResourceStatus::working(0, "문서 임베딩"), std::nullopt, SystemColor::secondaryLabel, "문서 임베딩"},
        {ResourceStatus::working(0.426, "문서 임베딩"), std::nullopt, SystemColor::secondaryLabel,
         "문서 임베딩 42%"},
        {ResourceStatus::failed("연결 끊김"), "xmark.circle.fill", SystemColor::red, "실패 — 연결 끊김"},
        {ResourceStatus::needsUser("설정에서 켜기"), "hand.raised.circle", SystemColor::orange,
         "설정에서 켜기"},
        {ResourceStatus::needsApp("앱에서 받기"), "hand.raised.circle", SystemColor::orange, "앱에서 받기"},
        {ResourceStatus::unavailable("메모리 부족"), "nosign", SystemColor::secondaryLabel,
         "불가 — 메모리 부족"},
        {ResourceStatus::missing(), "circle.dashed", SystemColor::secondaryLabel, std::nullopt},
        {ResourceStatus::ready(), "checkmark.circle.fill", SystemColor::green, std::nullopt},
        {ResourceStatus::readyInstead(), "checkmark.circle.fill", SystemColor::green, "준비됨 · 대체 사용"},
    };
    for (const auto& c : cases) {
        auto look = dravik::resourceRowLook(model, c.status, "제목", 0, always);
        EXPECT_EQ(look.symbol, c.symbol) << c.status.text();
        EXPECT_EQ(look.tint, c.tint) << c.status.text();
        EXPECT_EQ(look.statusLine, c.line) << c.status.text();
        // Progress must be present even at 0, where the status line shows no number.
        EXPECT_EQ(look.progress.has_value(), c.status.isWorking());
        EXPECT_FALSE(look.size);
        EXPECT_FALSE(look.settingsLink);
    }
    // The progress value keeps the exact fraction; only the text is cut to whole percent.
    EXPECT_EQ(dravik::resourceRowLook(model, ResourceStatus::working(0.426, "x"), "t", 0, always).progress,
              0.426);
    // A size of zero bytes is treated as unknown and shows nothing, where a positive one is given
    // in decimal units.
    EXPECT_EQ(dravik::resourceRowLook(model, ResourceStatus::missing(), "t", 3'300'000'000, always).size,
              "3.3 GB");
    EXPECT_FALSE(dravik::resourceRowLook(model, ResourceStatus::missing(), "t", 0, always).size);
}

// Three conditions must hold together: the step is one for the user, the resource has settings to
// open, and the callback agrees to open them. Each of the last three checks breaks exactly one:
// speech has no such link, the callback refuses, and needsApp is a step for the app.
TEST(ResourceRowLookTest, SettingsOnlyForUserStepsThisDesktopOpens) {
    auto always = [](const std::string&) { return true; };
    auto never = [](const std::string&) { return false; };
    auto waits = ResourceStatus::needsUser("설정 필요");
    EXPECT_TRUE(dravik::resourceRowLook(ResourceID::voice("ko-KR"), waits, "t", 0, always).settingsLink);
    EXPECT_TRUE(dravik::resourceRowLook(ResourceID::appleIntelligence(), waits, "t", 0, always).settingsLink);
    EXPECT_FALSE(dravik::resourceRowLook(ResourceID::speech(), waits, "t", 0, always).settingsLink);
    EXPECT_FALSE(dravik::resourceRowLook(ResourceID::voice("ko-KR"), waits, "t", 0, never).settingsLink);
    EXPECT_FALSE(
        dravik::resourceRowLook(ResourceID::voice("ko-KR"), ResourceStatus::needsApp("x"), "t", 0, always)
            .settingsLink);
}

TEST(VoiceToolLinesTest, ModelAndNoteByMemory) {
    using vel::VoiceModel;
    constexpr int64_t gib = 1'073'741'824;
    struct Case {
        int64_t memory;
        bool prefersQwen;
        VoiceModel speaker;
        bool dictationPill;
    };
    // The limits are 15 GiB (16,106,127,360 bytes) and 60 GiB (64,424,509,440 bytes), and both
    // belong to the higher class: one byte less falls back to the smaller speaker. A memory of -1
    // is handled like a small machine. Preferring Qwen turns tts into qtts at 64 GiB, and the
    // dictation pill depends on the lower limit alone.
    const Case cases[] = {
        {8 * gib, false, VoiceModel::qttsSmall, false},
        {16'106'127'360, false, VoiceModel::qtts, true},
        {16'106'127'359, false, VoiceModel::qttsSmall, false},
        {-1, false, VoiceModel::qttsSmall, false},
        {64 * gib, false, VoiceModel::tts, true},
        {64 * gib, true, VoiceModel::qtts, true},
        {64'424'509'440, false, VoiceModel::tts, true},
        {64'424'509'439, false, VoiceModel::qtts, true},
    };
    // Nothing is installed, so the expected models follow from memory and preference only.
    auto nothing = [](VoiceModel) { return false; };
    for (const auto& c : cases) {
        auto lines = dravik::voiceToolLines(c.memory, {.prefersQwen = c.prefersQwen}, nothing);
        EXPECT_EQ(lines.speaking.model, c.speaker) << c.memory;
        EXPECT_TRUE(lines.speaking.showsStatus);
        EXPECT_EQ(lines.speaking.title, "말하기");
        EXPECT_EQ(lines.speaking.note, "");
        EXPECT_EQ(lines.dictation.title, "받아쓰기");
        EXPECT_EQ(lines.dictation.showsStatus, c.dictationPill) << c.memory;
        EXPECT_EQ(lines.dictation.note, "메모리 16GB 이상에서 Qwen3-ASR를 씁니다");
        EXPECT_EQ(lines.dictation.model, VoiceModel::asr);
    }
}

TEST(VoiceToolLinesTest, LabelAndPillFollowDifferentRules) {
    using vel::VoiceModel;
    constexpr int64_t gib = 1'073'741'824;
    // 64 GiB, Drama 3 not installed but Qwen3-TTS 1.7B is: the label names Qwen3-TTS, the pill Drama 3's.
    auto onlyQwen = [](VoiceModel model) { return model == VoiceModel::qtts; };
    // The label names an engine that is installed, while model and installed describe the one that
    // memory selects. That is why installed is false here even though the labelled engine is
    // present.
    auto lines = dravik::voiceToolLines(64 * gib, {}, onlyQwen);
    EXPECT_EQ(lines.speaking.label.title, "Qwen3-TTS");
    EXPECT_EQ(lines.speaking.model, VoiceModel::tts);
    EXPECT_FALSE(lines.speaking.installed);
    auto all = [](VoiceModel) { return true; };
    lines = dravik::voiceToolLines(64 * gib, {}, all);
    EXPECT_EQ(lines.speaking.label.title, "Fish Audio Drama 3");
    EXPECT_TRUE(lines.speaking.installed);
    EXPECT_EQ(lines.dictation.label.title, "Qwen3-ASR 1.7B");
    EXPECT_TRUE(lines.dictation.installed);
    // The preference wins over an installed dictation model: the label changes to the system's
    // speech engine.
    lines = dravik::voiceToolLines(64 * gib, {.listenIsApple = true}, all);
    EXPECT_EQ(lines.dictation.label, quarn::EngineLabel::speech());
}

TEST(StorageLookTest, Texts) {
    using dravik::StorageLook::sizeLine;
    EXPECT_EQ(dravik::StorageLook::runnerTitle(), "Ollama 0.40.6");
    EXPECT_EQ(dravik::StorageLook::runningText(), "실행 중 · 포트 11534");
    // An absent size means not measured yet and shows an ellipsis. A measured zero is a real value
    // and shows 0.0 MB, as the last of these lines expects.
    EXPECT_EQ(sizeLine(std::nullopt, std::nullopt), "모델 폴더(공용) … · 앱 데이터 …");
    // Larger values lose their decimal: 23.4 billion bytes reads 23 GB, while 1.234 billion keeps
    // one and reads 1.2 GB.
    EXPECT_EQ(sizeLine(23'400'000'000, 1'234'000'000), "모델 폴더(공용) 23 GB · 앱 데이터 1.2 GB");
    EXPECT_EQ(sizeLine(23'400'000'000, 0), "모델 폴더(공용) 23 GB · 앱 데이터 0.0 MB");
    // While the first flag is false the list counts as still being checked. Once it is true an
    // empty list gets its own text, and a list with models gets none.
    EXPECT_EQ(dravik::StorageLook::emptyListText(false, true), "확인 중…");
    EXPECT_EQ(dravik::StorageLook::emptyListText(true, true), "아직 받은 모델이 없어요");
    EXPECT_FALSE(dravik::StorageLook::emptyListText(true, false));
}

TEST(StorageLookTest, ModelRowMarks) {
    quarn::OllamaModel model{.name = "qwen3:8b", .size = 5'200'000'000, .runner = "mlx"};
    std::vector<std::string> planned = {"embed", "qwen3:8b"};
    // The matching entry comes second, so the row must find it by name and not take the first
    // loaded model. Its memory, 5.5 GB, also differs from the 5.2 GB on disk, so the two cannot be
    // swapped unnoticed.
    std::vector<quarn::OllamaLoaded> loaded = {{.name = "other", .sizeVRAM = 1},
                                               {.name = "qwen3:8b", .sizeVRAM = 5'500'000'000}};
    auto row = dravik::StorageLook::modelRow(model, "Qwen3 8B", planned, loaded);
    EXPECT_EQ(row.title, "Qwen3 8B");
    EXPECT_EQ(row.runner, "Ollama · MLX");
    EXPECT_TRUE(row.planned);
    EXPECT_EQ(row.memory, "메모리 5.5 GB");
    EXPECT_EQ(row.size, "5.2 GB");
    // Takes away everything optional: without a runner the text is plain Ollama, without a title
    // the model's own name is used, and with nothing loaded the memory mark is absent.
    model.runner.reset();
    row = dravik::StorageLook::modelRow(model, std::nullopt, {}, {});
    EXPECT_EQ(row.title, "qwen3:8b");
    EXPECT_EQ(row.runner, "Ollama");
    EXPECT_FALSE(row.planned);
    EXPECT_FALSE(row.memory);
}
