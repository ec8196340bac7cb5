#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VelCore/Prepare/PreparePreview.h"
#include "VelCore/Prepare/Requirement.h"
#include "VelCore/Prepare/ResourceID.h"
#include "VelCore/Prepare/ResourceStatus.h"

namespace vel {
struct Scenario;
}

namespace dravik {

// What the preparation sheet shows, from whether its start button was pressed, whether the preparer is
// busy, whether anything is left to prepare and whether the download would fill the disk. Any thread.
struct PrepareSheetLook {
    enum class List {
        // The preview's items: what is not ready yet.
        itemsNotReady,
        // Every requirement of the scenarios, with its live state.
        everyRequirement,
    };
    enum class Close {
        // "닫기", pressed by Return.
        closeDefault,
        close,
        // "뒤에서 계속".
        continueInBackground,
    };
    enum class Action { none, start, retry, stop };

    bool showsSummary = false;
    List list = List::itemsNotReady;
    // "모두 준비돼 있어요" below the rows.
    bool showsAllReady = false;
    // The spinner and "준비하는 중…".
    bool showsBusy = false;
    Close close = Close::closeDefault;
    Action action = Action::none;
    // The start or retry button takes presses (off while short of disk).
    bool actionEnabled = false;
    // The red free-space figure and the warning line.
    bool showsDiskWarning = false;

    bool operator==(const PrepareSheetLook&) const = default;
};

PrepareSheetLook prepareSheetLook(bool started, bool busy, bool itemsEmpty, bool shortOfDisk);

// Something to download and less free space than it and a tenth more; an unread free space (below 1) is
// never short.
bool isShortOfDisk(const vel::PreparePreview& preview);

// "<title> 준비" for one scenario, else "시나리오 N개 준비".
std::string prepareSheetTitle(const std::vector<vel::Scenario>& scenarios);

// The ids of all the requirement lists, each once, in resource order.
std::vector<vel::ResourceID> listedResources(const std::vector<std::vector<vel::Requirement>>& requirements);

// The language codes of the translation resources among `ids` whose status is needsApp, ascending; one
// without an entry is not pending.
std::vector<std::string> pendingLanguages(const std::vector<vel::ResourceID>& ids,
                                          const std::map<vel::ResourceID, vel::ResourceStatus>& statuses);
// "번역 언어 받기: " and the languages' Korean names joined by ", ".
std::string pendingLanguagesText(const std::vector<std::string>& codes);

} // namespace dravik
