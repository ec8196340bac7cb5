/*
 * Checks the functions that turn machine, plan and readiness data into the texts, symbols and
 * flags of cards. The MacCardLines tests feed macCardLines a profile, a plan, a pair of text
 * models, the catalog and two memory figures, mostly from the helpers below, and read its rows by
 * fixed position. The PackageLook tests pass scenario readinesses, addresses and ids to small
 * functions and compare what comes back. Two environment variables and the details option are
 * state shared by the whole process, so tests that change them put them into a known state through
 * guards or a reset.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Dravik/Model/Pages/MacCardLines.h"
#include "Dravik/Model/Pages/PackageLook.h"

namespace {

using dravik::ModelLine;
using Readiness = vel::ScenarioReadiness;

// Sizes are decimal bytes: 3'300'000'000 is shown as "3.3 GB". The Qwen entry has no value where
// Gemma has "4B", so its detail line is the size alone, while Gemma's reads "4B · 3.3 GB".
quarn::ModelCatalog catalog() {
    quarn::ModelCatalog made;
    made.models.push_back(quarn::ModelInfo::ollama("gemma3:4b", "Gemma 3 4B", "gemma3", 3'300'000'000,
                                                   "gemma", "4B", false, false, false));
    made.models.push_back(quarn::ModelInfo::ollama("qwen3.5:4b", "Qwen3.5 4B", "qwen", 2'500'000'000,
                                                   "apache", std::nullopt, false, false, false));
    made.models.push_back(quarn::ModelInfo::ollama("bge-m3", "BGE-M3", "bge", 1'200'000'000, "mit",
                                                   std::nullopt, false, false, true));
    return made;
}

// Leaves the reasons empty; a test that needs some sets them on the returned plan. A null second
// means that the plan names no second model.
quarn::ModelPlan plan(std::string main, std::optional<std::string> second, std::string embed) {
    quarn::ModelPlan made;
    made.tier = "t";
    made.tierTitle = "32 GB 급";
    made.main = std::move(main);
    made.second = std::move(second);
    made.embed = std::move(embed);
    return made;
}

// Memory and budget are binary, so 24LL << 30 appears as "24 GB" in the machine rows. No Apple
// Intelligence state is set here, and the tests rely on it then being unavailable.
quarn::MacProfile profile(int64_t memory = 32LL << 30) {
    auto made = quarn::MacProfile::make("Apple M4 Pro", 20, memory, 24LL << 30);
    made.operatingSystem = "Debian GNU/Linux 12 (bookworm)";
    // Disk space is counted in decimal: this shows as "123 GB", where dividing by 2^30 would give
    // about 115.
    made.freeDiskBytes = 123'400'000'000;
    return made;
}

// Fixes VEL_VOICE_ENGINE for as long as the object lives, so the caller's shell can't change the
// voice rows; null means unset. It must be a named variable that outlives the macCardLines call,
// as a temporary would be gone at the end of its own statement. The destructor leaves the variable
// unset, whatever it held before.
struct VoiceEnvironment {
    explicit VoiceEnvironment(const char* value) {
        if (value) {
            ::setenv("VEL_VOICE_ENGINE", value, 1);
        } else {
            ::unsetenv("VEL_VOICE_ENGINE");
        }
    }
    ~VoiceEnvironment() { ::unsetenv("VEL_VOICE_ENGINE"); }
};

} // namespace

// Differs from profile() just in reporting Apple Intelligence as available, which lets the
// on-device model fill a text role.
quarn::MacProfile onDeviceProfile() {
    auto apple = profile();
    apple.appleIntelligence = quarn::MacProfile::AppleIntelligence::available();
    return apple;
}

TEST(MacCardLines, TextRolesFallBackToTheOnDeviceModel) {
    VoiceEnvironment none(nullptr);
    // No second model; the on-device model answers first for a small main model.
    auto card = dravik::macCardLines(onDeviceProfile(), plan("qwen3.5:4b", std::nullopt, "bge-m3"),
                                     {std::nullopt, std::string("qwen3.5:4b")}, catalog(), 32LL << 30, 0);
    // The rows have fixed places: main, second, fast, search, voice, dictation. The size is
    // asserted first because the tests index straight into them.
    ASSERT_EQ(card.models.size(), 6u);
    EXPECT_EQ(card.models[0], (ModelLine{"주 모델", "Apple Intelligence", "온디바이스"}));
    // The plan has no second model, yet this row is filled: it comes from the second entry of the
    // pair passed in, and its size from the catalog.
    EXPECT_EQ(card.models[1], (ModelLine{"두 번째 모델", "Qwen3.5 4B", "2.5 GB"}));
    auto noSecond = dravik::macCardLines(onDeviceProfile(), plan("gemma3:4b", std::nullopt, "bge-m3"),
                                         {std::string("gemma3:4b"), std::nullopt}, catalog(), 32LL << 30, 0);
    EXPECT_EQ(noSecond.models[0], (ModelLine{"주 모델", "Gemma 3 4B", "4B · 3.3 GB"}));
    // With the main role taken by an installed model, the on-device model moves to second place,
    // and its detail says that nothing is installed.
    EXPECT_EQ(noSecond.models[1], (ModelLine{"두 번째 모델", "Apple Intelligence", "설치 없음"}));
    // Without an on-device model (this platform) the main model gives the second opinion too, as the plan's
    // reason says; a role with neither has none.
    auto here = dravik::macCardLines(profile(), plan("gemma3:4b", std::nullopt, "bge-m3"),
                                     {std::string("gemma3:4b"), std::nullopt}, catalog(), 32LL << 30, 0);
    EXPECT_EQ(here.models[1], (ModelLine{"두 번째 모델", "Gemma 3 4B", "주 모델이 함께 맡음"}));
    auto bare = dravik::macCardLines(profile(), plan("gemma3:4b", std::nullopt, "bge-m3"), {}, catalog(),
                                     32LL << 30, 0);
    // Only the pair differs from the card before. The plan still names gemma3:4b, but an empty
    // pair leaves the second role with no model.
    EXPECT_EQ(bare.models[1], (ModelLine{"두 번째 모델", "없음", "계획에 없음"}));
}

TEST(MacCardLines, IdsTheCatalogDoesNotKnowShowBare) {
    VoiceEnvironment none(nullptr);
    auto card = dravik::macCardLines(profile(), plan("mystery:7b", std::nullopt, "odd-embed"),
                                     {std::string("mystery:7b"), std::nullopt}, catalog(), 32LL << 30, 0);
    // An unknown id serves as its own title, and the detail stays empty because there is no size
    // to show.
    EXPECT_EQ(card.models[0], (ModelLine{"주 모델", "mystery:7b", ""}));
    EXPECT_EQ(card.models[2], (ModelLine{"빠른 모델", "mystery:7b", "온디바이스"}));
    // The search row does print a size for an unknown id: zero bytes, written as "0.0 MB".
    EXPECT_EQ(card.models[3], (ModelLine{"검색", "odd-embed", "0.0 MB"}));
    auto known =
        dravik::macCardLines(profile(), plan("gemma3:4b", std::nullopt, "bge-m3"), {}, catalog(), 0, 0);
    // The pair is empty here, so the fast model's title comes from the plan's main model.
    EXPECT_EQ(known.models[2].title, "Gemma 3 4B");
    EXPECT_EQ(known.models[3], (ModelLine{"검색", "BGE-M3", "1.2 GB"}));
    auto apple = profile();
    apple.appleIntelligence = quarn::MacProfile::AppleIntelligence::available();
    auto onDevice =
        dravik::macCardLines(apple, plan("gemma3:4b", std::nullopt, "bge-m3"), {}, catalog(), 0, 0);
    // An available on-device model takes the fast role ahead of the plan's main model.
    EXPECT_EQ(onDevice.models[2], (ModelLine{"빠른 모델", "Apple Intelligence", "온디바이스"}));
}

TEST(MacCardLines, VoiceAndDictationFollowTheVoiceMemory) {
    struct Case {
        int64_t memory;
        // Value for VEL_VOICE_ENGINE, or null to leave it unset.
        const char* override;
        ModelLine voice;
        ModelLine dictation;
    };
    // 16'106'127'360 is exactly 15 GiB and already gets the larger voice and the MLX recognizer;
    // one byte less gets the small voice and the system's recognizer. 64'424'509'440 is 60 GiB,
    // where the voice changes again. The last case keeps that memory but sets "qwen", which brings
    // back the Qwen voice and leaves dictation as it was.
    const Case cases[] = {
        {16'106'127'360,
         nullptr,
         {"목소리", "Qwen3-TTS 1.7B", "MLX · 온디바이스"},
         {"받아쓰기", "Qwen3-ASR 1.7B", "MLX · 온디바이스"}},
        {16'106'127'359,
         nullptr,
         {"목소리", "Qwen3-TTS 0.6B", "MLX · 온디바이스"},
         {"받아쓰기", "Apple 음성 인식", std::string(dravik::noKoreanDictation)}},
        {64'424'509'440,
         nullptr,
         {"목소리", "Fish Audio Drama 3", "MLX · Built with Fish Audio"},
         {"받아쓰기", "Qwen3-ASR 1.7B", "MLX · 온디바이스"}},
        {64'424'509'440,
         "qwen",
         {"목소리", "Qwen3-TTS 1.7B", "MLX · 온디바이스"},
         {"받아쓰기", "Qwen3-ASR 1.7B", "MLX · 온디바이스"}},
    };
    for (const auto& entry : cases) {
        // Made anew in each round, so one case's setting is gone before the next begins.
        VoiceEnvironment environment(entry.override);
        auto card = dravik::macCardLines(profile(), plan("gemma3:4b", std::nullopt, "bge-m3"), {}, catalog(),
                                         entry.memory, 0);
        EXPECT_EQ(card.models[4], entry.voice) << entry.memory;
        EXPECT_EQ(card.models[5], entry.dictation) << entry.memory;
    }
}

// Without the stand-ins' declaration (a release program on this platform) the MLX voices and recognizer
// are named and said unavailable; the system's recognizer stays on-device.
TEST(MacCardLines, EnginesThisPlatformCannotRunAreUnavailable) {
    // Removes the declaration for this test alone. The destructor sets it to "1" again even when
    // an assertion ends the test early, because other tests in the same process expect the MLX
    // engines to be usable.
    struct Declaration {
        Declaration() { unsetenv("QUARN_STAND_IN_MLX"); }
        ~Declaration() { setenv("QUARN_STAND_IN_MLX", "1", 1); }
    } released;
    const std::string unavailable(dravik::unavailableDetail);
    // The same three memory sizes as the cases without an override above: the names must stay the
    // same, and just the details of the MLX engines change.
    const struct {
        int64_t memory;
        ModelLine voice;
        ModelLine dictation;
    } cases[] = {
        {16'106'127'360,
         {"목소리", "Qwen3-TTS 1.7B", unavailable},
         {"받아쓰기", "Qwen3-ASR 1.7B", unavailable}},
        {16'106'127'359,
         {"목소리", "Qwen3-TTS 0.6B", unavailable},
         {"받아쓰기", "Apple 음성 인식", std::string(dravik::noKoreanDictation)}},
        {64'424'509'440,
         {"목소리", "Fish Audio Drama 3", unavailable},
         {"받아쓰기", "Qwen3-ASR 1.7B", unavailable}},
    };
    for (const auto& entry : cases) {
        VoiceEnvironment environment(nullptr);
        auto card = dravik::macCardLines(profile(), plan("gemma3:4b", std::nullopt, "bge-m3"), {}, catalog(),
                                         entry.memory, 0);
        EXPECT_EQ(card.models[4], entry.voice) << entry.memory;
        EXPECT_EQ(card.models[5], entry.dictation) << entry.memory;
    }
}

TEST(MacCardLines, MachineRowsInOrder) {
    VoiceEnvironment none(nullptr);
    // 64 GiB, the total in the "23 GB / 64 GB" row; the 23 is the last argument of the call below.
    auto big = profile(68'719'476'736);
    auto card =
        dravik::macCardLines(big, plan("gemma3:4b", std::nullopt, "bge-m3"), {}, catalog(), 0, 23LL << 30);
    ASSERT_EQ(card.rows.size(), 5u);
    EXPECT_EQ(card.rows[0].value, "20코어 · 예산 24 GB");
    EXPECT_EQ(card.rows[1], (dravik::MachineRow{"디스크 여유", "123 GB"}));
    EXPECT_EQ(card.rows[2].label, "Apple Intelligence");
    EXPECT_EQ(card.rows[3].value, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(card.rows[4], (dravik::MachineRow{"사용 중 메모리", "23 GB / 64 GB"}));
    // The profile sets no Apple Intelligence state, and that must not read as available.
    EXPECT_FALSE(card.appleAvailable);
    EXPECT_EQ(card.tierTitle, "32 GB 급");
    EXPECT_TRUE(card.reasons.empty());

    // 24 GiB. Just the end of the memory row is compared, so the test does not fix how a use of
    // zero is written.
    auto small = profile(25'769'803'776);
    small.gpuCores.reset();
    auto other = dravik::macCardLines(small, plan("gemma3:4b", std::nullopt, "bge-m3"), {}, catalog(), 0, 0);
    EXPECT_TRUE(other.rows[4].value.ends_with("/ 24 GB")) << other.rows[4].value;
    // No core count published: the row says nothing of cores.
    EXPECT_TRUE(other.rows[0].value.starts_with("예산 ")) << other.rows[0].value;
}

TEST(MacCardLines, WholeGiBRoundsHalvesUp) {
    constexpr int64_t gib = 1LL << 30;
    EXPECT_EQ(dravik::wholeGiB(64 * gib), 64);
    // gib / 2 is 536'870'912 bytes: the exact half goes up to 65, and one byte below it stays at
    // 64.
    EXPECT_EQ(dravik::wholeGiB(64 * gib + gib / 2), 65);
    EXPECT_EQ(dravik::wholeGiB(64 * gib + gib / 2 - 1), 64);
    EXPECT_EQ(dravik::wholeGiB(0), 0);
}

TEST(MacCardLines, AppleStatesAndReasons) {
    VoiceEnvironment none(nullptr);
    using State = quarn::MacProfile::AppleIntelligence;
    // The first two states have wording of their own, while off and unsupported must show the
    // reason they were given, unchanged.
    const std::pair<State, std::string> cases[] = {
        {State::available(), "사용 가능"},
        {State::notReady(), "모델을 준비하는 중"},
        {State::off("꺼져 있어요"), "꺼져 있어요"},
        {State::unsupported("이 기기에서는 쓸 수 없어요"), "이 기기에서는 쓸 수 없어요"},
    };
    for (const auto& [state, text] : cases) {
        auto machine = profile();
        machine.appleIntelligence = state;
        auto thePlan = plan("gemma3:4b", std::nullopt, "bge-m3");
        // Two reasons, so that the comparison below also covers their order.
        thePlan.reasons = {"메모리가 작아 한 단계 낮췄어요", "두 번째 모델을 뺐어요"};
        auto card = dravik::macCardLines(machine, thePlan, {}, catalog(), 0, 0);
        EXPECT_EQ(card.rows[2].value, text);
        EXPECT_EQ(card.appleAvailable, state.isAvailable());
        EXPECT_EQ(card.reasons, thePlan.reasons);
    }
}

// A promise is kept here while one scenario it rests on can run here; one that rests on none in particular
// always is.
TEST(PackageLook, PromisesFollowTheirScenarios) {
    // "전화" rests on A and "서류" on B or C. "모두" is left out of the table, so no readiness can make
    // it unavailable.
    vel::VelPackage package;
    package.promises = {"전화", "서류", "모두"};
    package.promiseScenarios =
        std::map<std::string, std::vector<std::string>>{{"전화", {"A"}}, {"서류", {"B", "C"}}};
    struct Case {
        const char* name;
        Readiness a, b, c;
        // One flag for each promise, in the order of package.promises.
        std::vector<bool> unavailable;
    };
    // Blocked is the one state that counts against a scenario; needing preparation or being
    // prepared still counts as able to run. With B blocked and C ready "서류" stands, and it falls
    // when both are blocked.
    const Case cases[] = {
        {"all run",
         Readiness::ready(),
         Readiness::needsPreparation({}),
         Readiness::preparing(0.5),
         {false, false, false}},
        {"the call cannot",
         Readiness::blocked("불가"),
         Readiness::ready(),
         Readiness::ready(),
         {true, false, false}},
        {"one of two can",
         Readiness::ready(),
         Readiness::blocked("불가"),
         Readiness::ready(),
         {false, false, false}},
        {"none can",
         Readiness::blocked("불가"),
         Readiness::blocked("불가"),
         Readiness::blocked("불가"),
         {true, true, false}},
    };
    for (const auto& c : cases) {
        const auto looks = dravik::promiseLooks(package, {{"A", c.a}, {"B", c.b}, {"C", c.c}});
        // Must stop the test on a mismatch: the loop uses the same index for the promises and the
        // expected flags, which have three entries each.
        ASSERT_EQ(looks.size(), 3u) << c.name;
        for (size_t i = 0; i < looks.size(); ++i) {
            EXPECT_EQ(looks[i].text, package.promises[i]) << c.name;
            EXPECT_EQ(looks[i].unavailable, c.unavailable[i]) << c.name << " " << looks[i].text;
        }
    }
    // Without the table every promise stands.
    package.promiseScenarios.reset();
    // A is blocked, which would make "전화" unavailable if the table were still consulted.
    EXPECT_EQ(dravik::promiseLooks(package, {{"A", Readiness::blocked("불가")}}),
              (std::vector<dravik::PromiseLook>{{"전화"}, {"서류"}, {"모두"}}));
}

TEST(PackageLook, ActionsFollowTheReadinesses) {
    // With no scenarios nothing is left to prepare, so everything counts as ready, yet there is
    // nothing to demonstrate and the demo stays disabled.
    auto empty = dravik::packageActions({});
    EXPECT_TRUE(empty.allReady);
    EXPECT_EQ(empty.prepareTitle, "모두 준비됨");
    EXPECT_EQ(empty.prepareSymbol, "checkmark.circle");
    EXPECT_FALSE(empty.demoEnabled);

    // C is ready with a note attached and still counts as ready. B holds back allReady but not the
    // demo, which needs just one ready scenario; the queue then skips B and gives A and C.
    auto mixed = dravik::packageActions({{"A", Readiness::ready()},
                                         {"B", Readiness::needsPreparation({})},
                                         {"C", Readiness::ready({"대체"})}});
    EXPECT_FALSE(mixed.allReady);
    EXPECT_EQ(mixed.prepareTitle, "패키지 전체 준비");
    EXPECT_EQ(mixed.prepareSymbol, "arrow.down.circle");
    EXPECT_TRUE(mixed.demoEnabled);
    EXPECT_EQ(mixed.showQueue, (std::vector<std::string>{"A", "C"}));

    // What cannot run here is neither waited for nor prepared.
    auto blocked = dravik::packageActions({{"A", Readiness::ready()},
                                           {"B", Readiness::blocked("불가")},
                                           {"C", Readiness::needsPreparation({})}});
    EXPECT_FALSE(blocked.allReady);
    // A is listed although it is ready: this list leaves out what is blocked, not what is done.
    EXPECT_EQ(blocked.preparable, (std::vector<std::string>{"A", "C"}));
    auto readyButBlocked =
        dravik::packageActions({{"A", Readiness::ready()}, {"B", Readiness::blocked("불가")}});
    // The blocked B is ignored, so A alone decides that all is ready.
    EXPECT_TRUE(readyButBlocked.allReady);
    EXPECT_EQ(readyButBlocked.prepareTitle, "모두 준비됨");

    // Neither a missing session nor a preparation half done is enough to enable the demo.
    auto none =
        dravik::packageActions({{"A", dravik::readinessWithoutSession()}, {"B", Readiness::preparing(0.5)}});
    EXPECT_FALSE(none.demoEnabled);
    EXPECT_TRUE(none.showQueue.empty());
    EXPECT_EQ(dravik::readinessWithoutSession().reason, "세션 없음");
}

TEST(PackageLook, TheCardsLastButtonByReadiness) {
    using Action = dravik::CardButton::Action;
    auto ready = dravik::cardLastButton(Readiness::ready());
    // The result is optional and is dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->action, Action::demo);
    EXPECT_EQ(ready->title, "시연");
    EXPECT_EQ(ready->symbol, "play.fill");
    EXPECT_TRUE(ready->enabled && ready->prominent);
    auto preparing = dravik::cardLastButton(Readiness::preparing(0.2));
    ASSERT_TRUE(preparing);
    // While preparation runs the button stays in place but can't be pressed.
    EXPECT_EQ(preparing->title, "준비");
    EXPECT_FALSE(preparing->enabled);
    auto missing = dravik::cardLastButton(Readiness::needsPreparation({}));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->action, Action::prepare);
    EXPECT_EQ(missing->symbol, "arrow.down.circle");
    EXPECT_TRUE(missing->enabled);
    EXPECT_FALSE(missing->prominent);
    // A blocked scenario gets no last button at all, rather than a disabled one.
    EXPECT_FALSE(dravik::cardLastButton(Readiness::blocked("x")));
}

TEST(PackageLook, CardsAreNumberedOnlyInTheClinic) {
    // Positions count from 0 and card numbers from 1, so position 2 becomes card 3.
    EXPECT_EQ(dravik::cardIndex("clinic", 0), 1);
    EXPECT_EQ(dravik::cardIndex("clinic", 2), 3);
    EXPECT_FALSE(dravik::cardIndex("cafe", 0));
    // The package id is compared with case, so "Clinic" gets no number.
    EXPECT_FALSE(dravik::cardIndex("Clinic", 0));
    EXPECT_EQ(dravik::cardNumberText(3), "D3");
    // At most the first three features are kept, in their order; a shorter list passes through
    // whole.
    EXPECT_EQ(dravik::featureChips({"a", "b", "c", "d", "e"}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(dravik::featureChips({"a"}), std::vector<std::string>{"a"});
    EXPECT_EQ(dravik::readyCountText(0, 0), "0/0 준비됨");
    EXPECT_EQ(dravik::readyCountText(3, 5), "3/5 준비됨");
}

TEST(PackageLook, OnlyWebAddressesBecomeLinks) {
    // Accepted are http and https in either case, with a user, port, percent escape or IPv6 host.
    // Refused are other schemes, an empty host, a raw space or newline, a broken escape such as
    // %zz, and a port that is not a number.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"https://x.kr/a", true},
        {"http://example.com", true},
        {"HTTPS://x.kr/a?b=c#d", true},
        {"https://user@x.kr:8080/a%20b", true},
        {"https://[::1]:80/", true},
        {"::", false},
        {"file:a.desktop", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"myapp://open", false},
        {"https://", false},
        {"https:///path", false},
        {"https://x.kr/a b", false},
        {"https://x.kr/%zz", false},
        {"https://x.kr:port/", false},
        {"https://x.kr/\n", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& [url, links] : cases) {
        auto link = dravik::sourceLink(url);
        EXPECT_EQ(link.has_value(), links) << url.value_or("(none)");
        if (link) {
            EXPECT_EQ(*link, *url);
        }
    }
}

TEST(PackageLook, TheDetailsOptionIsTakenOnceByAPageThatHoldsIt) {
    // The option's state is static and outlives a test, so it is reset here and again at the end.
    dravik::DetailsOption::resetForTests();
    EXPECT_FALSE(dravik::DetailsOption::take(std::nullopt, {"a"}));
    // A page that does not hold "b" must not use the option up; it stays for the page that does,
    // which takes it below.
    EXPECT_FALSE(dravik::DetailsOption::take("b", {"a"}));
    EXPECT_FALSE(dravik::DetailsOption::applied());
    EXPECT_EQ(dravik::DetailsOption::take("b", {"a", "b"}), "b");
    EXPECT_TRUE(dravik::DetailsOption::applied());
    // The same call that succeeded above now gives nothing, so returning to the page does not open
    // the details again.
    EXPECT_FALSE(dravik::DetailsOption::take("b", {"a", "b"}));
    dravik::DetailsOption::resetForTests();
}

TEST(PackageLook, RequirementRows) {
    // The size is rounded in decimal units: 2'467'859'030 bytes is 2.47 GB, shown as "2.5 GB";
    // binary units would give 2.3.
    auto missing = dravik::requirementLook("음성 모델", true, 2'467'859'030, vel::ResourceStatus::missing());
    EXPECT_TRUE(missing.soft);
    EXPECT_EQ(missing.size, "2.5 GB");
    EXPECT_EQ(missing.status, vel::ResourceStatus::missing().text());
    EXPECT_FALSE(missing.ready);
    auto installed = dravik::requirementLook("모델", false, 0, vel::ResourceStatus::ready());
    // A size of 0 yields no size text at all, not "0.0 MB".
    EXPECT_FALSE(installed.size);
    EXPECT_TRUE(installed.ready);
    EXPECT_EQ(installed.status, "준비됨");
}
