/*
 * Codes the announcement configuration and its nested records from field lists, and checks that
 * the messenger settings agree. Decoding judges each field by itself and does not call
 * `problems()`, so a configuration can decode and still have inconsistent rooms.
 */
#include "VelCore/Catalog/Flows/AnnounceConfig.h"

#include <set>

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<AnnounceConfig::Preset> {
    using T = AnnounceConfig::Preset;
    static constexpr auto list = std::tuple{field("title", &T::title), field("text", &T::text)};
};

template <> struct coding::Fields<AnnounceConfig::Room> {
    using T = AnnounceConfig::Room;
    static constexpr auto list =
        std::tuple{field("id", &T::id), field("name", &T::name), field("icon", &T::icon)};
};

template <> struct coding::Fields<AnnounceConfig> {
    using T = AnnounceConfig;
    // The last four keys are optional in either mode: a messenger without rooms decodes, and
    // `problems()` reports it.
    static constexpr auto list = std::tuple{field("mode", &T::mode),
                                            field("org", &T::org),
                                            field("presets", &T::presets),
                                            field("rooms", &T::rooms),
                                            field("caller", &T::caller),
                                            field("autoCallRoom", &T::autoCallRoom),
                                            field("quickCalls", &T::quickCalls)};
};

VEL_CODING(AnnounceConfig::Preset)
VEL_EQUALITY(AnnounceConfig::Preset)
VEL_CODING(AnnounceConfig::Room)
VEL_EQUALITY(AnnounceConfig::Room)
VEL_CODING(AnnounceConfig)

std::vector<std::string> AnnounceConfig::problems() const {
    if (mode != Mode::messenger) return {};
    std::set<std::string, std::less<>> roomIds;
    for (const auto& room : rooms.value_or(std::vector<Room>{}))
        roomIds.insert(room.id);
    // Absent and empty room lists end here alike, since without rooms the checks below would only
    // add follow-on errors.
    if (roomIds.empty()) return {"메신저 방이 없다"};
    std::vector<std::string> lines;
    // The checks are independent and their lines add up: with rooms `a` and `b`, and both settings
    // `c`, all three are reported. If both are absent, only the first two are.
    if (!caller || !roomIds.contains(*caller))
        lines.push_back("메신저 caller " + caller.value_or("없음") + "가 방 목록에 없다");
    if (!autoCallRoom || !roomIds.contains(*autoCallRoom))
        lines.push_back("메신저 autoCallRoom " + autoCallRoom.value_or("없음") + "가 방 목록에 없다");
    if (caller && autoCallRoom && *caller == *autoCallRoom)
        lines.push_back("메신저 autoCallRoom이 caller와 같다 — 부르는 쪽이 자기를 부른다");
    return lines;
}

} // namespace vel
