/*
 * Checks how plain facts about a machine become a profile: chip text turns into a generation and a
 * tier, bytes into rounded gigabytes, a product or model name into a label, and the on-device
 * model's state into Korean text. The inputs are mostly tables of fixed values passed through
 * MacProfile::make, so the results do not depend on the computer that runs the tests. The later
 * tests send states and whole profiles through JSON and back, and pin which malformed input has to
 * throw.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnAI/Planning/OnDeviceModelProbe.h"

using namespace quarn;
using nlohmann::json;
using Tier = MacProfile::Tier;
using AI = MacProfile::AppleIntelligence;

namespace {

constexpr int64_t GiB = 1LL << 30;

// Gives answers fixed at construction, so that each availability can be paired with Korean support
// or its absence. It matches the exact text "ko_KR", so another spelling of the locale would read
// as unsupported.
class ScriptedOnDeviceModel : public OnDeviceModelProbe {
  public:
    ScriptedOnDeviceModel(Availability availability, bool korean)
        : availability_(availability), korean_(korean) {}
    Availability availability() const override { return availability_; }
    bool supportsLocale(std::string_view locale) const override { return korean_ && locale == "ko_KR"; }

  private:
    Availability availability_;
    bool korean_;
};

} // namespace

TEST(MacProfile, ParseChip) {
    struct Case {
        const char* chip;
        std::optional<int64_t> generation;
        Tier tier;
    };
    // A generation needs a word made of a capital M and digits alone: "m4" gives none, and in "M4x
    // M5" the first word is passed over and 5 is found. The tier is read separately and in any
    // letter case, so "M Max" has a tier without a generation. A number too large for 64 bits
    // leaves the generation empty but keeps the tier.
    const Case cases[] = {
        {"Apple M4 Max", 4, Tier::max},
        {"Apple M2 Ultra", 2, Tier::ultra},
        {"Apple M3", 3, Tier::base},
        {"Apple M1 Pro", 1, Tier::pro},
        {"Apple silicon", std::nullopt, Tier::base},
        {"", std::nullopt, Tier::base},
        {"   ", std::nullopt, Tier::base},
        {"APPLE M3 MAX", 3, Tier::max},
        {"Apple m4 Pro", std::nullopt, Tier::pro},
        {"Apple  M10   Ultra ", 10, Tier::ultra},
        {"Apple M Max", std::nullopt, Tier::max},
        {"Apple M4x M5", 5, Tier::base},
        {"Apple M99999999999999999999 Pro", std::nullopt, Tier::pro},
        {"AMD EPYC 7763 64-Core Processor", std::nullopt, Tier::base},
    };
    for (const auto& c : cases) {
        auto info = MacProfile::parseChip(c.chip);
        // The quotes make empty and blank chip names visible in a failure message.
        EXPECT_EQ(info.generation, c.generation) << "'" << c.chip << "'";
        EXPECT_EQ(info.tier, c.tier) << "'" << c.chip << "'";
    }
    auto profile = MacProfile::make("Apple M4 Max", std::nullopt, 0, 0);
    EXPECT_EQ(profile.chipInfo(), (MacProfile::ChipInfo{4, Tier::max}));
    EXPECT_EQ(profile.tier(), Tier::max);
    EXPECT_EQ(json(Tier::ultra), json("ultra"));
    EXPECT_EQ(json("pro").get<Tier>(), Tier::pro);
    // An unknown tier name throws instead of falling back to the base tier.
    EXPECT_THROW(json("mega").get<Tier>(), json::exception);
}

TEST(MacProfile, MemoryAndChipName) {
    // Memory is rounded to the nearest GiB with halves going up: 16.5 GiB gives 17, and one byte
    // less gives 16. The largest value guards the arithmetic, because adding half a GiB to it
    // before dividing would overflow.
    const std::pair<int64_t, int64_t> memory[] = {
        {17'179'869'184, 16},
        {25'769'803'776, 24},
        {16 * GiB + GiB / 2, 17},
        {16 * GiB + GiB / 2 - 1, 16},
        {static_cast<int64_t>(15.5 * GiB), 16},
        {static_cast<int64_t>(15.49 * GiB), 15},
        {0, 0},
        {INT64_MAX, 8'589'934'592},
    };
    for (auto [bytes, gb] : memory) {
        EXPECT_EQ(MacProfile::make("x", std::nullopt, bytes, 0).memoryGB(), gb) << bytes;
    }
    // The leading word "Apple" is dropped when it stands alone, so "AppleM2" keeps its full text.
    EXPECT_EQ(MacProfile::make("Apple M4 Max", std::nullopt, 128 * GiB, 0).chipName(), "M4 Max · 128GB");
    EXPECT_EQ(MacProfile::make("M2", std::nullopt, 8 * GiB, 0).chipName(), "M2 · 8GB");
    EXPECT_EQ(MacProfile::make("AppleM2", std::nullopt, 8 * GiB, 0).chipName(), "AppleM2 · 8GB");
}

TEST(MacProfile, ProductLabel) {
    struct Case {
        std::optional<std::string> productName;
        const char* model;
        const char* label;
    };
    // The product name comes first, cut before its parenthesis. " (odd)" leaves nothing after the
    // cut, so the model decides instead. Several model names share the start "Mac", so the longer
    // ones such as "Macmini" have to win over it. A bare "Mac" or "PC" says too little and gives
    // the general label.
    const Case cases[] = {
        {"MacBook Pro (14-inch, 2024)", "Mac15,3", "MacBook Pro"},
        {std::nullopt, "Macmini9,1", "Mac mini"},
        {std::nullopt, "Mac15,3", "Mac"},
        {std::nullopt, "MacBookAir10,1", "MacBook Air"},
        {std::nullopt, "MacBookPro18,3", "MacBook Pro"},
        {std::nullopt, "MacStudio1,1", "Mac Studio"},
        {std::nullopt, "iMac21,1", "iMac"},
        {std::nullopt, "MacPro7,1", "Mac Pro"},
        {" (odd)", "Macmini9,1", "Mac mini"},
        {"Standard PC (i440FX + PIIX, 1996)", "Mac", "Standard PC"},
        {"ThinkPad X1", "Mac", "ThinkPad X1"},
        {std::nullopt, "Mac", "이 컴퓨터"},
        {std::nullopt, "PC", "이 컴퓨터"},
    };
    for (const auto& c : cases) {
        auto profile = MacProfile::make("x", std::nullopt, 0, 0);
        // These two fields are not parameters of make, so they are set on the finished profile.
        profile.productName = c.productName;
        profile.model = c.model;
        EXPECT_EQ(profile.productLabel(), c.label) << c.model;
    }
}

TEST(MacProfile, OnDeviceModelStates) {
    using Availability = OnDeviceModelProbe::Availability;
    struct Case {
        Availability availability;
        bool korean;
        AI expected;
        const char* text;
    };
    // An available model without Korean is reported as unsupported, with the language as its
    // reason. The off and unsupported states carry their text with them, while the available and
    // notReady states have fixed texts.
    const Case cases[] = {
        {Availability::available, true, AI::available(), "사용 가능"},
        {Availability::available, false, AI::unsupported("한국어를 지원하지 않는 상태"),
         "한국어를 지원하지 않는 상태"},
        {Availability::deviceNotEligible, true,
         AI::unsupported("이 컴퓨터는 Apple Intelligence를 쓸 수 없음"),
         "이 컴퓨터는 Apple Intelligence를 쓸 수 없음"},
        {Availability::notEnabled, true, AI::off("꺼져 있음 — 시스템 설정 › Apple Intelligence에서 켜기"),
         "꺼져 있음 — 시스템 설정 › Apple Intelligence에서 켜기"},
        {Availability::modelNotReady, true, AI::notReady(), "모델을 준비하는 중"},
        {Availability::otherReason, true, AI::unsupported("사용할 수 없음"), "사용할 수 없음"},
    };
    for (const auto& c : cases) {
        auto state = AI::current("ko_KR", ScriptedOnDeviceModel(c.availability, c.korean));
        EXPECT_EQ(state, c.expected) << c.text;
        EXPECT_EQ(state.text(), c.text);
        EXPECT_EQ(state.isAvailable(), c.expected.state == AI::Case::available);
    }
    // This platform has no on-device model.
    EXPECT_EQ(AI::current("ko_KR"), AI::unsupported("이 컴퓨터는 Apple Intelligence를 쓸 수 없음"));
}

TEST(MacProfile, OnDeviceStateCoding) {
    // A state is an object whose one key names the case, with any text stored under "_0". An empty
    // text is still written, so it survives the round trip.
    const std::pair<AI, const char*> cases[] = {
        {AI::available(), R"({"available":{}})"},
        {AI::notReady(), R"({"notReady":{}})"},
        {AI::off("꺼짐"), R"({"off":{"_0":"꺼짐"}})"},
        {AI::unsupported(""), R"({"unsupported":{"_0":""}})"},
    };
    for (const auto& [state, text] : cases) {
        EXPECT_EQ(json(state), json::parse(text));
        EXPECT_EQ(json::parse(text).get<AI>(), state);
    }
    // Keys other than the four case names do not count.
    EXPECT_EQ(json::parse(R"({"available":{},"extra":1})").get<AI>(), AI::available());
    // In order: no case, two cases, no known case, a text that is absent, a text of the wrong
    // type, a bare string in place of the object, and a case whose value is not an object.
    for (const char* bad : {R"({})", R"({"available":{},"notReady":{}})", R"({"extra":{}})", R"({"off":{}})",
                            R"({"off":{"_0":3}})", R"("available")", R"({"available":3})"}) {
        EXPECT_THROW(json::parse(bad).get<AI>(), json::exception) << bad;
    }
    try {
        json::parse(R"({"available":{},"off":{"_0":"x"}})").get<AI>();
        ADD_FAILURE();
    } catch (const json::exception& error) {
        EXPECT_NE(std::string(error.what()).find("Invalid number of keys found, expected one."),
                  std::string::npos);
    }
}

TEST(MacProfile, MakeAndCoding) {
    // What make is not told gets a neutral value: no free disk, empty texts, and "Mac" as the
    // model.
    auto profile = MacProfile::make("Apple M3", 10, 24 * GiB, 18 * GiB);
    EXPECT_EQ(profile.freeDiskBytes, 0);
    EXPECT_EQ(profile.operatingSystem, "");
    EXPECT_EQ(profile.appleIntelligence, AI::unsupported(""));
    EXPECT_EQ(profile.model, "Mac");
    EXPECT_FALSE(profile.productName);

    json encoded = profile;
    EXPECT_EQ(encoded["gpuCores"], 10);
    // An absent optional is left out of the JSON rather than written as null.
    EXPECT_FALSE(encoded.contains("productName"));
    EXPECT_EQ(encoded.get<MacProfile>(), profile);

    profile.gpuCores.reset();
    profile.productName = "Standard PC";
    profile.appleIntelligence = AI::off("꺼짐");
    // Assigning replaces the whole JSON value, so the gpuCores key from the first encoding cannot
    // linger.
    encoded = profile;
    EXPECT_FALSE(encoded.contains("gpuCores"));
    EXPECT_EQ(encoded.get<MacProfile>(), profile);
    // Required keys have no default when read: an empty operatingSystem is accepted, but an absent
    // one throws.
    encoded.erase("operatingSystem");
    EXPECT_THROW(encoded.get<MacProfile>(), json::exception);
}
